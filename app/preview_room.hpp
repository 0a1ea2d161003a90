#pragma once
// Where the preview window goes and how much of the screen it may take.

#include "trail_run.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

// While it lives, keeps the preview window whole inside the screen's available area,
// its window manager's frame included, and, where the screen has room, beside
// `beside` (the chooser) rather than over it.
class PreviewPlacement : public QObject {
public:
    explicit PreviewPlacement(QWidget* beside = nullptr);
    ~PreviewPlacement() override;

    // Tells the run how large to draw the preview and where to open it: in the widest
    // room beside the chooser, so that it never covers it, or else within the primary
    // screen, in its middle. On Windows the library's window is not Qt's, so this is
    // all the placing it gets; on Linux the watching above follows it.
    void guide(RunOptions& options) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(QWidget* preview, bool beside_chooser);

    QPointer<QWidget> beside_;
    bool placing_ = false;
};
