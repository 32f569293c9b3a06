/*
 * Runs the server's jobs on detached threads that share one Shared block through shared_ptr, so
 * that block lives as long as any thread. enqueue() pushes a job and wakes one thread. shutdown()
 * flags the end and blocks until every thread has emptied the queue, run threadEnding and counted
 * itself retired.
 */
#include "web/webthreadpool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// What the threads share with the pool; theirs as much as the pool's, since they outlive it.
struct WebThreadPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable retiredOne;
    std::deque<std::function<void()>> jobs;
    std::function<void()> threadEnding;
    bool shuttingDown = false;
    int threads = 0;
    int retired = 0;

    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                // Threads leave the loop only once the queue is empty, so jobs queued before
                // shutdown are still run.
                wake.wait(lock, [this] { return shuttingDown || !jobs.empty(); });
                if (jobs.empty())
                    break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
        // Called outside the lock, on the ending thread itself, so whatever that thread kept for
        // itself is let go on it.
        if (threadEnding)
            threadEnding();
        std::unique_lock lock(mutex);
        ++retired;
        retiredOne.notify_all();
        // Idle until the process ends (see the header).
        wake.wait(lock, [] { return false; });
    }
};

WebThreadPool::WebThreadPool(int threads, std::function<void()> threadEnding)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->threadEnding = std::move(threadEnding);
    m_shared->threads = threads;
    for (int i = 0; i < threads; ++i)
        std::thread([shared = m_shared] { shared->work(); }).detach();
}

WebThreadPool::~WebThreadPool() {
    shutdown();
}

void WebThreadPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back(std::move(job));
    }
    m_shared->wake.notify_one();
}

void WebThreadPool::shutdown() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->shuttingDown = true;
    m_shared->wake.notify_all();
    // Returns at once on a second call, as after shutdown() the destructor calls it again and
    // retired already equals threads.
    m_shared->retiredOne.wait(lock, [this] { return m_shared->retired == m_shared->threads; });
}
