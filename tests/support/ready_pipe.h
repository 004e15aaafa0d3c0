#pragma once
// A pipe between a test and a child process it forked: one side signals, the other waits for
// the byte (or for the pipe's end when the other side is gone).
#include <unistd.h>

namespace orvanta::test {

class ReadyPipe {
  public:
    ReadyPipe() {
        if (::pipe(fds_) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~ReadyPipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    ReadyPipe(const ReadyPipe&) = delete;
    ReadyPipe& operator=(const ReadyPipe&) = delete;

    bool valid() const { return fds_[0] >= 0; }
    void Signal() const { (void)!::write(fds_[1], "r", 1); }
    bool Wait() const {
        char c;
        return ::read(fds_[0], &c, 1) == 1;
    }

  private:
    int fds_[2] = {-1, -1};
};

}  // namespace orvanta::test
