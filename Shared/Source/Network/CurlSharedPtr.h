#pragma once

class CurlWorkerThread;

/** A hold on the process-wide HTTP worker: the first holder creates it, the last one
    deletes it (which stops the thread). Held by the CurlManager, by every transfer and by
    anything else that must keep transfers possible. Any thread. */
class CurlSharedPtr
{
public:
    CurlSharedPtr();
    ~CurlSharedPtr();
    CurlSharedPtr (const CurlSharedPtr&);
    CurlSharedPtr& operator= (const CurlSharedPtr&) = delete;

    /** The current worker; null while none could be made. */
    CurlWorkerThread* get() const noexcept;
    CurlWorkerThread* getObject() const noexcept { return get(); }
    CurlWorkerThread* operator->() const noexcept { return get(); }
    operator CurlWorkerThread*() const noexcept { return get(); }

    /** The worker of the process, without holding it (tests and diagnostics). */
    static CurlWorkerThread* peek() noexcept;
};
