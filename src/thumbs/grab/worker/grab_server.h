// Serves the program's grab requests, one at a time, until it ends the connection. Worker's main thread.
#pragma once

#include "worker_connection.h"
#include "worker_decoder.h"
#include "worker_picture.h"

class GrabServer
{
public:
    // decoder may be null: HELLO then says NO_DECODER and the server ends.
    GrabServer(WorkerConnection &connection, WorkerDecoder *decoder);

    enum class Ending {
        Closed, // the program closed the connection between requests
        Broken, // the program broke the protocol, or is gone mid-request
    };

    Ending run();

private:
    enum class Served { Answered, Broken };
    Served serve(WorkerConnection::Message &request);
    bool cost_gate(long long bytes, int threads);
    bool answer(int status);

    WorkerConnection &connection;
    WorkerDecoder *decoder;
    WorkerConnection::Message message;
    WorkerPicture picture;
    bool broken = false;
    long long booked = 0; // the COST of the grab in progress
};
