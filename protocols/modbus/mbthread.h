// The protocol thread of a Modbus library: started once under its name, ended by joining it,
// and the pauses it takes. Each library keeps its own object; this holds no state of its own.
#pragma once

#include <pthread.h>

namespace velmora::modbus {

class ProtocolThread {
public:
    bool running() const { return started_; }
    // Starts proc under name: 0, or -1 when the thread could not be created.
    int start(void *(*proc)(void *), const char *name);
    // Waits for the thread to end; nothing when it was never started.
    void join();

private:
    pthread_t thread_{};
    bool started_ = false;
};

// Sleeps ms milliseconds; nothing for 0 or less.
void sleepMs(int ms);

}  // namespace velmora::modbus
