#pragma once
// The chooser window: pick a movie, run the trail run on it, see where the result went.

#include <QLabel>
#include <QPushButton>
#include <QWidget>

class ChooserWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChooserWindow(QWidget* parent = nullptr);

private:
    QLabel* status_;
};
