// The worker's end of its connection to the program: whole messages in and out. Worker's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Linux: the socket on standard input, both ways, with the video's
// descriptor riding on a message. Windows: standard input and output.
class WorkerConnection
{
public:
    struct Message
    {
        uint32_t kind = 0;
        std::vector<unsigned char> body; // keeps its capacity between messages
        int descriptor = -1;             // received with the message, the caller's to close; -1: none
    };

    enum class Received {
        Message,
        Closed, // the program ended its side between messages
        Broken, // cut off inside a message, too long, or more than one descriptor
    };

    WorkerConnection();
    WorkerConnection(const WorkerConnection &) = delete;
    WorkerConnection &operator=(const WorkerConnection &) = delete;

    // Whether standard input is what the program gives a worker.
    bool usable() const;

    // One message, whose body may be at most max_body bytes; anything
    // longer is a broken peer, found before a byte of it is stored.
    Received receive(Message &message, size_t max_body);

    // A header and a body made of head and rest, sent whole; false when the
    // program is gone.
    bool send(uint32_t kind, const void *head, size_t head_length, const void *rest = nullptr,
              size_t rest_length = 0);

    // Whether a message (or the program's end) is there to be read within
    // milliseconds.
    bool readable_within(int milliseconds);

    // Whether the program has closed its end (it ended, or gave up on the
    // grab): asked often during a grab, it looks at most every 50 ms.
    bool peer_gone();

private:
    bool read_exactly(void *into, size_t length, int *descriptor, bool *nothing_read);
    bool write_all(const void *from, size_t length);

    long long next_look_ms = 0;
    bool gone = false;
#if defined(_WIN32)
    void *input = nullptr;
    void *output = nullptr;
#else
    int socket = -1;
#endif
};
