// Scripted DNP3 outstation of the master's tests (see outstation_sim.h).
#include "outstation_sim.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dnp3_frame.h"
#include "dnp3_testutil.h"

namespace dnpmtest {

namespace {

// Answers go out addressed to 1 from 10, so a master under test needs MasterID 1 and RTUID 10.
constexpr uint16_t kMaster = 1;
constexpr uint16_t kOutstation = 10;

// Joins the user data of captured frames of one direction into application fragments.
std::vector<Bytes> joinFragments(const std::vector<dnp3test::CapturedFrame> &frames, bool fromMaster) {
    std::vector<Bytes> out;
    Bytes current;
    for (const auto &f : frames) {
        if (f.fromMaster != fromMaster)
            continue;
        dnp3::LinkHeader h{};
        uint8_t data[dnp3::kMaxUserData + 1];
        int n = 0;
        // Frames that fail to decode, or carry no user data, are skipped; data[0] below needs at
        // least one octet.
        if (dnp3::DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &h, data, &n) != 0 || n < 1)
            continue;
        const uint8_t th = data[0];
        // A first segment discards whatever an unfinished fragment left behind. Transport sequence
        // numbers are not checked here.
        if (th & 0x40)  // FIR
            current.clear();
        current.insert(current.end(), data + 1, data + n);
        if (th & 0x80) {  // FIN
            out.push_back(current);
            current.clear();
        }
    }
    return out;
}

}  // namespace

std::vector<Bytes> captureFragments(const std::string &file, bool fromMaster) {
    return joinFragments(dnp3test::loadCapture(std::string(DNP3_CAPTURE_DIR) + "/" + file), fromMaster);
}

Bytes integrityResponse() {
    for (const Bytes &f : captureFragments("dnp3-integrity-poll.txt"))
        if (f.size() > 100 && f[1] == 0x81)
            return f;
    return {};
}

// With stream set, fd is itself the connection, such as a pty master; otherwise it is a listening
// socket. Either way fd stays the caller's to close.
OutstationSim::OutstationSim(int fd, bool stream) : fd_(fd), stream_(stream) { thread_ = std::thread([this] { run(); }); }

OutstationSim::~OutstationSim() {
    stop_ = true;
    // Joining comes before the close so that the thread is no longer using the connection. Both of
    // its loops poll with short timeouts and so notice stop_ soon.
    thread_.join();
    if (!stream_ && conn_ >= 0)
        close(conn_);
}

void OutstationSim::send(const Bytes &fragment) {
    std::lock_guard<std::mutex> g(mu_);
    // Only queues: the simulator's thread does the writing, which keeps transportSeq_ and the
    // order of frames on the wire to one thread. A fragment queued while no connection is up waits
    // for the next one.
    pending_.push_back(fragment);
}

std::vector<Bytes> OutstationSim::requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

std::vector<Bytes> OutstationSim::frames() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
}

int OutstationSim::countFunction(uint8_t fc) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const Bytes &r : requests_)
        n += r.size() >= 2 && r[1] == fc;
    return n;
}

void OutstationSim::dropConnection() {
    // The atomic exchange decides who closes the socket: this call or serve() on end of file, not
    // both. serve() then sees conn_ changed and returns to run(), which accepts the next
    // connection.
    const int c = conn_.exchange(-1);
    if (c >= 0 && !stream_) {
        shutdown(c, SHUT_RDWR);
        close(c);
    }
}

void OutstationSim::run() {
    while (!stop_) {
        if (stream_) {
            conn_ = fd_;
            serve(fd_);
            return;
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            continue;
        conn_ = c;
        ++connections_;
        serve(c);
    }
}

void OutstationSim::serve(int fd) {
    Bytes buf;
    while (!stop_ && conn_ == fd) {
        std::vector<Bytes> out;
        {
            std::lock_guard<std::mutex> g(mu_);
            // Swapping under the lock lets the writes below run without holding the mutex that
            // send() needs.
            out.swap(pending_);
        }
        for (const Bytes &f : out)
            writeFrames(fd, f);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        uint8_t chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // On a pty master a failed read can just mean that nobody has the other end open yet,
            // so it is retried after a pause rather than ending the service.
            if (stream_) {
                usleep(5000);
                continue;
            }
            int expected = fd;
            if (conn_.compare_exchange_strong(expected, -1))
                close(fd);
            return;
        }
        buf.insert(buf.end(), chunk, chunk + n);
        // Cut complete frames out of the stream.
        for (;;) {
            size_t s = 0;
            // Skips to the start octets 05 64. Without a match the last octet is kept, as it may
            // be the first half of a pair: 00 11 05 leaves 05.
            while (s + 1 < buf.size() && !(buf[s] == 0x05 && buf[s + 1] == 0x64))
                ++s;
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(s));
            if (buf.size() < 3)
                break;
            if (buf[2] < dnp3::kMinLen) {
                // Too small a length cannot belong to a frame; dropping one octet moves the search
                // past this false start.
                buf.erase(buf.begin());
                continue;
            }
            const size_t len = static_cast<size_t>(dnp3::FrameLength(buf[2] - dnp3::kMinLen));
            if (buf.size() < len)
                break;
            Bytes frame(buf.begin(), buf.begin() + static_cast<long>(len));
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(len));
            handleFrame(fd, frame);
        }
    }
}

void OutstationSim::writeRaw(int fd, const Bytes &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            return;
        done += static_cast<size_t>(w);
    }
}

void OutstationSim::writeFrames(int fd, const Bytes &fragment) {
    size_t off = 0;
    bool first = true;
    do {
        // With the transport octet, 249 makes 250, the most user data a link frame holds. From
        // sequence 0, a 600-octet fragment goes out as 249, 249 and 102 octets under headers 40,
        // 01 and 82.
        const size_t n = std::min<size_t>(249, fragment.size() - off);
        const bool last = off + n >= fragment.size();
        Bytes seg;
        seg.push_back(static_cast<uint8_t>((first ? 0x40 : 0) | (last ? 0x80 : 0) | (transportSeq_ & 0x3F)));
        transportSeq_ = (transportSeq_ + 1) & 0x3F;
        seg.insert(seg.end(), fragment.begin() + static_cast<long>(off), fragment.begin() + static_cast<long>(off + n));
        writeRaw(fd, dnp3test::linkFrame(0x44, kMaster, kOutstation, seg));
        off += n;
        first = false;
    } while (off < fragment.size());
}

void OutstationSim::handleFrame(int fd, const Bytes &frame) {
    dnp3::LinkHeader h{};
    uint8_t data[dnp3::kMaxUserData + 1];
    int n = 0;
    if (dnp3::DecodeFrame(frame.data(), static_cast<int>(frame.size()), &h, data, &n) != 0)
        return;
    {
        std::lock_guard<std::mutex> g(mu_);
        frames_.push_back(frame);
    }
    const int fc = h.ctrl & dnp3::kFuncMask;
    if (h.len == dnp3::kMinLen) {
        if (!answerLink)
            return;
        Bytes reply(10);
        uint16_t rn = 0;
        if (fc == 0)
            GenCMD(0x00, kMaster, kOutstation, reply.data(), &rn);  // ACK
        else if (fc == 9)
            GenCMD(0x0B, kMaster, kOutstation, reply.data(), &rn);  // LINK_STATUS
        if (rn)
            writeRaw(fd, reply);
        return;
    }
    // One transport octet plus application control and function code. Each request is taken from a
    // single frame; segments are not joined.
    if (n < 3)
        return;
    const Bytes app(data + 1, data + n);
    {
        std::lock_guard<std::mutex> g(mu_);
        // Recorded before the checks below, so confirmations and requests left unanswered also
        // show up in requests().
        requests_.push_back(app);
    }
    const uint8_t seq = app[0] & 0x0F;
    const uint8_t afc = app[1];
    if (afc == 0x00 || silent)
        return;
    Bytes resp{static_cast<uint8_t>(0xC0 | seq), 0x81, iin1.load(), 0x00};
    if (afc == 0x01) {
        bool class0 = false;
        // Assumes three-octet object headers: in 3C 04 06 3C 03 06 3C 02 06 3C 01 06 the class 0
        // header is found at i = 11.
        for (size_t i = 2; i + 1 < app.size(); i += 3)
            class0 |= app[i] == 0x3C && app[i + 1] == 0x01;
        if (class0) {
            resp = integrityResponse();
            // The captured control octet is replaced because the master ignores an answer whose
            // sequence number differs from its request's.
            resp[0] = static_cast<uint8_t>(0xC0 | seq);
        }
    } else if (afc == 0x03 || afc == 0x04 || afc == 0x05) {
        resp.insert(resp.end(), app.begin() + 2, app.end());
        // The control is echoed back with its final octet, the status, replaced by the scripted
        // one.
        resp.back() = static_cast<uint8_t>(controlStatus.load());
        if (controlDelayMs > 0)
            usleep(static_cast<useconds_t>(controlDelayMs * 1000));
    }
    writeFrames(fd, resp);
}

}  // namespace dnpmtest
