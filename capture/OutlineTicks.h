#pragma once
// Where the overlay's outline ticks come from. An overlay marches its outline on its own
// Timer1, every 100 ms. While a TOutlineTickSource is installed, the overlays made meanwhile
// take their ticks from it instead, one each time it is told to tick, and only while their
// Timer1 is enabled (a stopped Timer1 still means no ticks). Tests install one, so real
// time never moves an outline they look at.
#include <QObject>

class TOutlineTickSource final : public QObject {
    Q_OBJECT

public:
    // Installs this source for the overlays made from now on, until it is destroyed (the
    // one installed before it, if any, comes back then).
    TOutlineTickSource();
    ~TOutlineTickSource() override;
    TOutlineTickSource(const TOutlineTickSource&) = delete;
    TOutlineTickSource& operator=(const TOutlineTickSource&) = delete;

    // One tick, at once, for every live overlay that takes its ticks from here.
    void Tick() { emit Ticked(); }

    // The source installed now; null when overlays tick on their Timer1.
    static TOutlineTickSource* Installed();

signals:
    void Ticked();

private:
    TOutlineTickSource* FPrevious = nullptr;
};
