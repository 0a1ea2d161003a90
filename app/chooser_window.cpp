#include "chooser_window.hpp"

#include <QVBoxLayout>

ChooserWindow::ChooserWindow(QWidget* parent) : QWidget(parent), status_(new QLabel("-"))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Vornel"));
    layout->addWidget(status_);
    resize(500, 350);
}
