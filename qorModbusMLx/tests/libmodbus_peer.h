// libmodbus peers for the Modbus tests: a TCP or RTU slave served from a thread, with a lock
// around its register map, a request counter, and a switch that makes it answer with an
// exception or not at all.
#pragma once

#include <modbus/modbus.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace peer {

enum class Fault { None, Silent, Exception };

class Slave {
public:
    // The thread answers from map_, so it has to be stopped before the map is freed.
    ~Slave() {
        stop();
        modbus_mapping_free(map_);
    }

    // May be called again after stop(). The register map outlives the context, so a restarted
    // slave still holds its earlier values.
    bool startTcp(int port) {
        ctx_ = modbus_new_tcp("127.0.0.1", port);
        if (!ctx_)
            return false;
        listen_ = modbus_tcp_listen(ctx_, 1);
        if (listen_ < 0)
            return false;
        // Set before the thread starts; otherwise serveTcp could see false and return at once.
        run_ = true;
        thread_ = std::thread([this] { serveTcp(); });
        return true;
    }

    bool startRtu(const std::string &device, int slaveId = 1) {
        ctx_ = modbus_new_rtu(device.c_str(), 9600, 'N', 8, 1);
        if (!ctx_ || modbus_set_slave(ctx_, slaveId) != 0 || modbus_connect(ctx_) != 0)
            return false;
        // Wakes modbus_receive after 100 ms without a request, so that serveRtu sees a cleared
        // run_ and stop() can join it.
        modbus_set_indication_timeout(ctx_, 0, 100000);
        run_ = true;
        thread_ = std::thread([this] { serveRtu(); });
        return true;
    }

    // The thread uses both the context and the listening socket, so it is joined before either is
    // closed. A second call finds nothing left to do.
    void stop() {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            close(listen_);
        listen_ = -1;
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
        ctx_ = nullptr;
    }

    // Runs f on the register map under the slave's lock.
    void with(const std::function<void(modbus_mapping_t *)> &f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(map_);
    }
    // A holding register and a coil as the slave holds them now.
    int holding(int address) {
        std::lock_guard<std::mutex> lock(mutex_);
        return map_->tab_registers[address];
    }
    int coil(int address) {
        std::lock_guard<std::mutex> lock(mutex_);
        return map_->tab_bits[address];
    }
    int requests() const { return requests_; }
    void setFault(Fault f) { fault_ = f; }

    // Room for 200 coils, 200 input bits, 300 holding and 300 input registers. holding() and
    // coil() do not check the address, so callers have to stay below these sizes.
    Slave() : map_(modbus_mapping_new(200, 200, 300, 300)) {}
    Slave(const Slave &) = delete;
    Slave &operator=(const Slave &) = delete;

private:
    void answer(const uint8_t *query, int rc) {
        // Counted before the fault is looked at, so requests that get no answer or an exception
        // count too.
        ++requests_;
        std::lock_guard<std::mutex> lock(mutex_);
        if (fault_ == Fault::Silent)
            return;
        if (fault_ == Fault::Exception)
            modbus_reply_exception(ctx_, query, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        else
            modbus_reply(ctx_, query, rc, map_);
    }

    void serveTcp() {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (run_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            // The accept call takes a pointer to the socket; the copy keeps listen_ unchanged for
            // the next round.
            int s = listen_;
            if (modbus_tcp_accept(ctx_, &s) < 0)
                continue;
            while (run_) {
                pollfd c{modbus_get_socket(ctx_), POLLIN, 0};
                if (poll(&c, 1, 50) <= 0)
                    continue;
                const int rc = modbus_receive(ctx_, query);
                if (rc > 0)
                    answer(query, rc);
                else if (rc == -1)
                    break;
            }
            close(modbus_get_socket(ctx_));
            // Marks the socket as gone, so that modbus_close in stop() does not close the same
            // descriptor number again.
            modbus_set_socket(ctx_, -1);
        }
    }

    void serveRtu() {
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (run_) {
            // A timeout, or a request to another slave address, gives no positive count and is
            // passed over without an answer.
            const int rc = modbus_receive(ctx_, query);
            if (rc > 0)
                answer(query, rc);
        }
    }

    modbus_t *ctx_ = nullptr;
    modbus_mapping_t *map_;
    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> run_{false};
    std::atomic<int> requests_{0};
    std::atomic<Fault> fault_{Fault::None};
    std::mutex mutex_;
};

}  // namespace peer
