#pragma once
// Receives the portal Request's Response signal (internal to Portal.cpp).
#include <QObject>
#include <QVariantMap>

namespace platform::wayland {

class PortalResponse : public QObject {
    Q_OBJECT
public:
    bool answered = false;
    uint code = 2;
    QVariantMap results;

signals:
    void received();

public slots:
    void onResponse(uint response, const QVariantMap& values) {
        answered = true;
        code = response;
        results = values;
        emit received();
    }
};

} // namespace platform::wayland
