/*
 * Runs one call at a time on a second thread. Owner and thread share one mutex and condition
 * variable: Busy rises when work is handed over and falls when it is done, and Ending lets the
 * idle thread return.
 */
#include "datafile/BackgroundWork.h"

#include <system_error>

namespace {

// The thread: each piece of work handed over is done, until the owner ends it.
void DoHandedWork(BackgroundWork& work) {
    std::unique_lock<std::mutex> lock(work.Lock);
    for (;;) {
        work.Changed.wait(lock, [&] { return work.Busy || work.Ending; });
        // Busy decides before Ending, so work handed over just before the end still runs.
        if (!work.Busy)
            return;
        void (*run)(void*) = work.Run;
        void* context = work.Context;
        // Unlocked during the work, so the owner can meanwhile start waiting or set Ending.
        lock.unlock();
        run(context);
        lock.lock();
        work.Busy = false;
        work.Changed.notify_all();
    }
}

} // namespace

BackgroundWork::~BackgroundWork() {
    EndBackgroundWork(*this);
}

bool StartBackgroundWork(BackgroundWork& work) {
    if (work.Started)
        return true;
    try {
        work.Thread = std::thread(DoHandedWork, std::ref(work));
    } catch (const std::system_error&) {
        return false;
    }
    work.Started = true;
    return true;
}

void HandBackgroundWork(BackgroundWork& work, void (*run)(void*), void* context) {
    {
        const std::lock_guard<std::mutex> lock(work.Lock);
        work.Run = run;
        work.Context = context;
        work.Busy = true;
    }
    work.Changed.notify_all();
}

void AwaitBackgroundWork(BackgroundWork& work) {
    // DoHandedWork never touches Started, so it is read without the lock.
    if (!work.Started)
        return;
    std::unique_lock<std::mutex> lock(work.Lock);
    work.Changed.wait(lock, [&] { return !work.Busy; });
}

void EndBackgroundWork(BackgroundWork& work) {
    if (!work.Started)
        return;
    {
        const std::lock_guard<std::mutex> lock(work.Lock);
        // Set under the lock, so the thread cannot miss it between testing its condition and
        // sleeping.
        work.Ending = true;
    }
    work.Changed.notify_all();
    work.Thread.join();
    work.Started = false;
}
