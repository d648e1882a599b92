// A scripted DNP3 outstation for the master's tests: answers link resets and link status
// requests, and answers each application request with the captured outstation's answer (the
// integrity poll's static data from the reference capture, null responses, control echoes),
// re-sequenced to the request. Serves a TCP listener (one connection after the other) or a
// pseudo-terminal; records every frame and request the master sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dnpmtest {

using Bytes = std::vector<uint8_t>;

// The application fragments the outstation sent in one capture file, in order.
std::vector<Bytes> captureFragments(const std::string &file, bool fromMaster = false);
// The captured answer to the integrity poll (static data of every type).
Bytes integrityResponse();

class OutstationSim {
public:
    // listenFd: a listening socket (connections are accepted one after the other), or, with
    // stream set, a connected descriptor such as a pty master. The descriptor stays the caller's.
    OutstationSim(int fd, bool stream);
    ~OutstationSim();
    OutstationSim(const OutstationSim &) = delete;
    OutstationSim &operator=(const OutstationSim &) = delete;

    // Sends one application fragment as it stands (unsolicited responses).
    void send(const Bytes &fragment);
    std::vector<Bytes> requests();  // application fragments from the master
    std::vector<Bytes> frames();    // link frames from the master
    int countFunction(uint8_t fc);
    int connections() const { return connections_; }
    bool connected() const { return conn_ >= 0; }
    void dropConnection();          // closes the current connection

    std::atomic<bool> silent{false};       // application requests get no answer
    std::atomic<bool> answerLink{true};    // link resets and status requests are answered
    std::atomic<int> controlStatus{0};     // status octet of control echoes
    std::atomic<int> controlDelayMs{0};    // control echoes are sent this much later
    std::atomic<uint8_t> iin1{0};

private:
    void run();
    void serve(int fd);
    void handleFrame(int fd, const Bytes &frame);
    void writeFrames(int fd, const Bytes &fragment);
    void writeRaw(int fd, const Bytes &bytes);

    int fd_;
    bool stream_;
    std::atomic<bool> stop_{false};
    std::atomic<int> conn_{-1};
    std::atomic<int> connections_{0};
    std::mutex mu_;
    std::vector<Bytes> requests_;
    std::vector<Bytes> frames_;
    std::vector<Bytes> pending_;  // fragments to send from the sim's thread
    int transportSeq_ = 0;
    std::thread thread_;
};

}  // namespace dnpmtest
