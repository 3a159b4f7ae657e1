#pragma once

#include <QObject>

namespace kelvory {

// Ends a running request with the kind `cancel`.
class HttpCancelToken : public QObject {
    Q_OBJECT
public:
    void cancel();
    bool isCancelled() const { return m_cancelled; }
signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

} // namespace kelvory
