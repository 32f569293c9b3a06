#pragma once

#include <httplib.h>

#include <functional>
#include <memory>

// The server's threads: httplib's pool, with two differences. At shutdown each thread calls
// `threadEnding` from its own function, so that what it kept for itself (its database connection,
// with the watchdog thread of its calls) is let go there, while the server waits. And then the
// threads do not end: they wait, idle, for the process to end. A thread that ends runs the
// destructors of what the libraries keep per thread, and in the Windows build those crash or
// hang there (the thread-local storage of MinGW's runtime is released before them, and they run
// under the loader lock): a service that could never report itself stopped.
class WebThreadPool : public httplib::TaskQueue {
public:
    WebThreadPool(int threads, std::function<void()> threadEnding);
    ~WebThreadPool() override;
    WebThreadPool(const WebThreadPool&) = delete;
    WebThreadPool& operator=(const WebThreadPool&) = delete;

    void enqueue(std::function<void()> job) override;
    // Runs the jobs already queued, then has every thread let go of its own and waits for that.
    void shutdown() override;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
