// Keyboard focus seen as clearly on the batch's list and on the chart as on the
// chooser's button: the same dark outline, as thick, all along their edges, and gone
// when the focus goes. Real widgets of the chooser, drawn by Qt on a display of its own.

#include "activity_chart.hpp"
#include "batch_list.hpp"
#include "chooser_window.hpp"
#include "screen_text.hpp"
#include "xvfb_display.hpp"

#include <QPushButton>
#include <gtest/gtest.h>

namespace {

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24
           && std::abs(a.blue() - b.blue()) < 24;
}

// How many rows, at the top and at the bottom of `area` in `image` (looked for within
// 3 pixels either side of each edge), are `colour` across nine tenths of the area's
// width at least: the thickness of an outline; the thinner of the two.
int outline_rows(const QImage& image, const QRect& area, const QColor& colour)
{
    const auto rows_near = [&](int edge) {
        int rows = 0;
        for (int y = std::max(0, edge - 3); y <= std::min(image.height() - 1, edge + 3); ++y) {
            int count = 0;
            for (int x = area.left(); x <= area.right(); ++x)
                count += near(image.pixelColor(x, y), colour);
            rows += count >= 0.9 * area.width();
        }
        return rows;
    };
    return std::min(rows_near(area.top()), rows_near(area.bottom()));
}

class FocusShown : public QtSuiteOnXvfb {};

}  // namespace

TEST_F(FocusShown, TheBatchListAndTheChartShowFocusAsTheButtonDoes)
{
    ChooserWindow window("/");
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    auto* button = window.findChild<QPushButton*>();
    ASSERT_TRUE(button->hasFocus());
    const QColor focus("#1d4f91");
    const int button_outline = outline_rows(button->grab().toImage(), button->rect(), focus);
    ASSERT_GE(button_outline, 2);

    // The list and the chart as a batch's run shows them: a movie's line, its activity
    // in the middle of the chart's height, away from the outline.
    auto* list = window.findChild<BatchList*>();
    auto* chart = window.findChild<ActivityChart*>();
    list->start({"/videos/walk.avi", "/videos/dog.mp4"});
    list->show();
    ActivitySeries series;
    for (int i = 0; i <= 40; ++i)
        series.add(i / 10.0, 20, true);
    chart->show_series(&series);
    chart->show();
    QApplication::processEvents();

    const struct {
        const char* name;
        QWidget* widget;
        std::function<QRect()> outlined;  // where the outline runs
    } parts[] = {
        {"the batch's list", list, [&] { return list->rect(); }},
        {"the chart", chart, [&] { return chart->plot_area().toAlignedRect(); }},
    };
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        part.widget->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(part.widget->hasFocus());
        EXPECT_GE(outline_rows(part.widget->grab().toImage(), part.outlined(), focus), button_outline);
        button->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(0, outline_rows(part.widget->grab().toImage(), part.outlined(), focus));
    }
}
