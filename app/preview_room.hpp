#pragma once
// How much of the screen the preview window may take.

#include "trail_run.hpp"

// Sets the preview's largest size: the primary screen less its panels and a
// window manager's frame. Leaves no limit where there is no screen.
void fit_preview_to_screen(RunOptions& options);


#include <QObject>
#include <QPointer>
#include <QWidget>

// While it lives, keeps the preview window whole inside the screen's available area,
// its window manager's frame included, and, where the screen has room, beside
// `beside` (the chooser) rather than over it.
// Sets the preview's largest size to the room beside `chooser` on its screen, the
// widest of the four sides, so that the preview never covers it.
void fit_preview_beside(RunOptions& options, const QWidget* chooser);

class PreviewPlacement : public QObject {
public:
    explicit PreviewPlacement(QWidget* beside = nullptr);
    ~PreviewPlacement() override;

    // Tells the run where to open the preview: beside the chooser where there is room,
    // else in the middle of the screen. On Windows the library's window is not Qt's,
    // so this is all the placing it gets; on Linux the watching above follows it.
    void guide(RunOptions& options) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(QWidget* preview, bool beside_chooser);

    QPointer<QWidget> beside_;
    bool placing_ = false;
};
