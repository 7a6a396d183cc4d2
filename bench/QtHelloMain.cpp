// SPDX-License-Identifier: MIT
// The floor of the window start-up benchmark: a bare Qt Widgets "hello" window, which writes the
// moment its first frame was painted ("first-paint NS", CLOCK_MONOTONIC) and closes.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {

class Hello : public QLabel {
  public:
    Hello() : QLabel(QStringLiteral("hello")) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!painted_) {
            painted_ = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("first-paint %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QApplication::quit);
        }
    }

  private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Hello hello;
    hello.show();
    return QApplication::exec();
}
