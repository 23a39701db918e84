#pragma once

// Common helper macros.

// Forbids copying and moving of a class
#define DISABLE_DEFAULT_COPY(ClassName)          \
    ClassName(ClassName&&) = delete;             \
    ClassName(const ClassName&) = delete;        \
    ClassName& operator= (ClassName&&) = delete; \
    ClassName& operator= (const ClassName&) = delete;

// Forbids the default constructor, copying and moving of a class
#define DISABLE_DEFAULT_CONSTRUCT(ClassName) \
    ClassName() = delete;                    \
    DISABLE_DEFAULT_COPY(ClassName)

// Forbids copying and moving; for a class that keeps its other constructors
#define DISABLE_DEFAULT_FUNC(ClassName) DISABLE_DEFAULT_COPY(ClassName)

// Unique Qt signal connections. A failed (or repeated) connection asserts
// in debug builds. Use with member-function pointers: Qt ignores the unique
// flag for functors.
#define chk_connect(SENDER, SIGNAL, RECEIVER, SLOT, TYPE)                                      \
    do                                                                                         \
    {                                                                                          \
        const bool chkConnectOk_ = bool(QObject::connect(                                      \
            SENDER, SIGNAL, RECEIVER, SLOT, Qt::ConnectionType(TYPE | Qt::UniqueConnection))); \
        Q_ASSERT(chkConnectOk_);                                                               \
        (void) chkConnectOk_;                                                                  \
    } while (false)

#define chk_connect_a(SENDER, SIGNAL, RECEIVER, SLOT) \
    chk_connect(SENDER, SIGNAL, RECEIVER, SLOT, Qt::AutoConnection)

#define chk_connect_d(SENDER, SIGNAL, RECEIVER, SLOT) \
    chk_connect(SENDER, SIGNAL, RECEIVER, SLOT, Qt::DirectConnection)

#define chk_connect_q(SENDER, SIGNAL, RECEIVER, SLOT) \
    chk_connect(SENDER, SIGNAL, RECEIVER, SLOT, Qt::QueuedConnection)

#define chk_connect_bq(SENDER, SIGNAL, RECEIVER, SLOT) \
    chk_connect(SENDER, SIGNAL, RECEIVER, SLOT, Qt::BlockingQueuedConnection)
