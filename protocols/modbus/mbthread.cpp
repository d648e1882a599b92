// Start and end of a Modbus library's protocol thread.
#include "mbthread.h"

#include <chrono>
#include <thread>

namespace velmora::modbus {

// Wraps one pthread, with started_ recording that a join is still due. It stays true after proc
// returns, until join clears it, so a second join does nothing.
int ProtocolThread::start(void *(*proc)(void *), const char *name) {
    if (pthread_create(&thread_, nullptr, proc, nullptr) != 0)
        return -1;
    pthread_setname_np(thread_, name);
    started_ = true;
    return 0;
}

void ProtocolThread::join() {
    if (!started_)
        return;
    pthread_join(thread_, nullptr);
    started_ = false;
}

void sleepMs(int ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace velmora::modbus
