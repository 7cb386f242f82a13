#pragma once
// The exclusive advisory lock (flock) on "<database>.lock" that keeps a second open store, in this
// process or another, away from the file. The lock belongs to the open file description, so a
// second acquire in the same process fails exactly like one from another process. The lock file
// itself is never deleted.
#include <QString>

namespace qb::core {

class OwnerLock {
public:
    // Opens (creating, mode 0600) and locks "<location>.lock" without blocking. Throws
    // LearningStoreError::storeHeldByAnotherProcess when another holder has it, or
    // base::io::IoError for any other failure.
    static OwnerLock acquire(const QString& location);

    OwnerLock(OwnerLock&& other) noexcept : m_descriptor(other.m_descriptor) { other.m_descriptor = -1; }
    OwnerLock& operator=(OwnerLock&& other) noexcept;
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;
    // Unlocks and closes the descriptor.
    ~OwnerLock();

    int descriptor() const { return m_descriptor; }

private:
    explicit OwnerLock(int descriptor) : m_descriptor(descriptor) {}
    void release();

    int m_descriptor = -1;
};

} // namespace qb::core
