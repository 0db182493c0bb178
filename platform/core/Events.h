#pragma once
#include <QObject>
#include <functional>

// An event handler that receives its sender; tested for assignment before it is called.
using TNotifyEvent = std::function<void(QObject* Sender)>;
