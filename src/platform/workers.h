// Jobs side by side on threads of this process, each thread with its own event
// loop: what a job opens (sockets, ports) belongs to its thread and its waits
// run that thread's events only, so one job's wait never holds up another's.
#pragma once

#include <functional>

// Runs job(index) for index 0..count-1 on at most `parallel` threads at once
// (std::thread would do, but Qt objects need a thread with an event dispatcher:
// QThread). finished(index) runs on the calling thread as each job ends, in the
// order they end; the call returns when every job has ended. A job must catch
// its own exceptions.
void RunOnWorkerThreads(int count, int parallel, const std::function<void(int index)> &job,
                        const std::function<void(int index)> &finished);
