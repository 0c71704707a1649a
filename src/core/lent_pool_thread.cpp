/*
 * Takes the current thread out of the global pool's active count until destruction; outside that
 * pool, does nothing.
 */
#include "lent_pool_thread.h"

#include <QThread>
#include <QThreadPool>

LentPoolThread::LentPoolThread() : pool(QThreadPool::globalInstance())
{
    if (pool->contains(QThread::currentThread()))
        pool->releaseThread();
    else
        pool = nullptr;
}

LentPoolThread::~LentPoolThread()
{
    if (pool)
        pool->reserveThread();
}
