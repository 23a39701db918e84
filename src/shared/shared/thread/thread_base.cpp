#include "shared/thread/thread_base.h"

namespace trd {

ThreadBase::~ThreadBase()
{
    // A subclass stops its thread in its own destructor; this only keeps a
    // thread that ended by itself from being left unjoined
    waitStart();
    _threadStop = true;
    if (_thread.joinable())
        _thread.join();
}

void ThreadBase::waitStart()
{
    while (_waitThreadStart)
        std::this_thread::yield();
}

void ThreadBase::startImpl()
{
    std::lock_guard<std::mutex> locker {_startStopLock};
    waitStart();

    if (_threadRun)
        return;

    // The previous run ended by itself
    if (_thread.joinable())
        _thread.join();

    _waitThreadStart = true;
    _threadStop = false;
    _threadRun = true;
    try
    {
        _thread = std::thread(&ThreadBase::runHandler, this);
    }
    catch (...)
    {
        _threadRun = false;
        _threadStop = true;
        _waitThreadStart = false;
        throw;
    }
}

void ThreadBase::stopImpl(bool /*wait*/)
{
    std::lock_guard<std::mutex> locker {_startStopLock};
    waitStart();

    _threadStop = true;
    if (_thread.joinable())
        _thread.join();
}

void ThreadBase::runHandler()
{
    _waitThreadStart = false;
    try
    {
        run();
    }
    catch (...)
    {}
    _threadRun = false;
    _threadStop = true;
}

} // namespace trd
