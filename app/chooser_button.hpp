#pragma once
// The chooser's button as it looks: large and grey, its width fixed, its text and tip
// saying whether it chooses movies or stops the run.

#include "press_button.hpp"

class ChooserButton : public PressButton {
    Q_OBJECT
public:
    explicit ChooserButton(QWidget* parent = nullptr);

    // "Stop" while a run goes, "select movie file" otherwise.
    void show_running(bool running);
};
