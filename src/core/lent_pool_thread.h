// Lends the global pool's thread back while a long job runs on it. Constructed and destroyed on the job's own thread.
#pragma once

class QThreadPool;

// Qt 6.4 splits large image conversions, smooth scaling and the blending of
// painted spans (selected icons, translucent fills) over the global pool, and
// the GUI thread waits for those jobs. While a thumbnail job runs on that
// pool it lends its thread back, so such a job gets a thread at once even
// when every pool thread makes a thumbnail or waits for slow storage; the
// provider, not the pool, bounds its own jobs.
class LentPoolThread
{
public:
    LentPoolThread();
    ~LentPoolThread();
    LentPoolThread(const LentPoolThread &) = delete;
    LentPoolThread &operator=(const LentPoolThread &) = delete;

private:
    QThreadPool *pool;
};
