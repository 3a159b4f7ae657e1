#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Measures the longest time the UI thread's event loop went without running: a precise 1 ms
// timer notes the gap between its ticks while the measured work runs.
class UiStallMeter {
public:
    UiStallMeter() {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { note(); });
    }
    void start() {
        m_clock.start();
        m_last = 0;
        m_maxGap = 0;
        m_worstAt = 0;
        m_ticker.start();
    }
    // Stops and gives the longest stall in milliseconds (the time since the last tick counts).
    double stop() {
        note();
        m_ticker.stop();
        return m_maxGap / 1e6;
    }
    double elapsedMs() const { return m_clock.nsecsElapsed() / 1e6; }
    // When the longest stall began, in milliseconds after start().
    double longestBeganMs() const { return m_worstAt / 1e6; }

private:
    void note() {
        const qint64 now = m_clock.nsecsElapsed();
        if (now - m_last > m_maxGap) {
            m_maxGap = now - m_last;
            m_worstAt = m_last;
        }
        m_last = now;
    }
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxGap = 0;
    qint64 m_worstAt = 0;
};
