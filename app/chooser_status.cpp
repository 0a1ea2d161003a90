#include "chooser_status.hpp"

#include "message_label.hpp"

ChooserStatus::ChooserStatus() : status_line_(new MessageLabel(12)), warnings_(new MessageLabel(10))
{
    status_line_->setText(text_);
    warnings_->hide();
    // A little air between what the status line says and what follows it.
    warnings_->setContentsMargins(0, 4, 0, 0);
}

void ChooserStatus::set(const QString& text, const QString& warnings)
{
    text_ = text;
    warnings_text_ = warnings;
}

void ChooserStatus::show_in(int room)
{
    status_line_->show_whole(text_, room);
    warnings_->show_whole(warnings_text_, room);
    warnings_->setVisible(!warnings_text_.isEmpty());
}
