// The list of a batch's movies, a real BatchList in a window on an Xvfb display, filled
// as a batch fills it: as tall as its lines while they fit, and whichever line is
// selected, shown whole.

#include "batch_list.hpp"
#include "screen_text.hpp"
#include "widget_lookup.hpp"
#include "xvfb_display.hpp"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Each movie and what became of it; the third has a warning, on a second line.
const QStringList movies = {"/videos/walk.avi", "/videos/missing.avi", "/videos/cut.avi", "/videos/dog.mp4",
                            "/videos/last.mov"};
const QStringList states = {
    "done, kept 23 of 40 frames",
    "failed: no such file",
    "done, kept 120 of 400 frames\nWarning: /videos/cut.avi: the movie ended at 0:06 of 0:13",
    "done, kept 7 of 90 frames",
    "done, kept 31 of 60 frames",
};

class BatchListOnXvfb : public QtSuiteOnXvfb {
protected:

    // The list between two labels, in a window of the chooser's width and taller than
    // they need: the room left over is the lower label's, as the chooser's is its
    // still image's.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(new QLabel("Generated"));
        layout->addWidget(list_);
        layout->addWidget(new QLabel("below"), 0, Qt::AlignTop);
        window_.resize(500, 500);
        window_.show();
        settle();
    }

    // Lets the window be drawn and laid out, as between a batch's steps.
    static void settle(int ms = 40)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }

    // Waits for the window at `width` and its list laid out there: the list's size and
    // every row's place the same on two looks with the events between them handled.
    bool laid_out_at(int width)
    {
        std::vector<int> last;
        return wait_until([&] {
            std::vector<int> now = {window_.width(), list_->viewport()->width(), list_->height()};
            for (int row = 0; row < list_->count(); ++row) {
                const QRect rect = list_->visualItemRect(list_->item(row));
                now.insert(now.end(), {rect.y(), rect.width(), rect.height()});
            }
            const bool steady = window_.width() == width && now == last;
            last = std::move(now);
            return steady;
        });
    }

    // Runs a batch of `names` through the list as the chooser does: each selected as it
    // starts, "running", then its outcome.
    void run_batch(const QStringList& names, const QStringList& outcomes)
    {
        list_->start(names);
        list_->show();
        settle();
        for (int i = 0; i < names.size(); ++i) {
            list_->setCurrentRow(i);
            list_->set_state(i, "running");
            settle();
            list_->set_state(i, outcomes[i % outcomes.size()]);
            settle();
            // The movie just done stays whole in sight, a warning's second line too.
            EXPECT_TRUE(shown_whole(i));
        }
    }

    // Whether line `row` is shown whole: inside the viewport, and tall enough for its
    // text wrapped to its width less the margins the style keeps either side of an
    // item's text (a focus frame's and a pixel), as Qt's item views lay it out.
    ::testing::AssertionResult shown_whole(int row)
    {
        const QListWidgetItem* item = list_->item(row);
        const QRect rect = list_->visualItemRect(item);
        if (!list_->viewport()->rect().contains(rect))
            return testing::AssertionFailure() << "line " << row << " at y " << rect.top() << ".." << rect.bottom()
                                               << ", the viewport " << list_->viewport()->height() << " high";
        const int margin = list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_) + 1;
        const QRect text = list_->fontMetrics().boundingRect(QRect(0, 0, rect.width() - 2 * margin, 10000),
                                                             Qt::TextWordWrap, item->text());
        if (text.height() > rect.height())
            return testing::AssertionFailure() << "line " << row << " is " << rect.height() << " high, its text "
                                               << text.height();
        return testing::AssertionSuccess();
    }

    // The height of a line of one line of text, the first movie's before its warning.
    int one_line() const { return list_->visualItemRect(list_->item(0)).height(); }

    // The empty room below the last line.
    int room_below() const
    {
        return list_->viewport()->height() - 1 - list_->visualItemRect(list_->item(list_->count() - 1)).bottom();
    }

    QWidget window_;
    BatchList* list_ = new BatchList;
};


}  // namespace

// Five movies, one with a warning: every line shows at once, the earlier failure too,
// with no more than a line's room left below; each line selected stays whole. So
// too for three when the window narrows after the batch and their lines wrap anew.
TEST_F(BatchListOnXvfb, AllLinesShowWholeWithNoRoomWastedBelowWhileTheyFit)
{
    const struct {
        QStringList names, outcomes;
        int width;
    } cases[] = {
        {movies, states, 500},
        {{movies[0], movies[2], movies[4]}, {states[0], states[2], states[4]}, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        window_.resize(500, 500);
        run_batch(c.names, c.outcomes);
        ASSERT_EQ(c.names.size() + 1, list_->text().split('\n').size()) << "one line a movie, and a warning";
        const int warned = c.names.indexOf(movies[2]);
        window_.resize(c.width, 500);
        settle();
        EXPECT_EQ(0, list_->verticalScrollBar()->maximum());
        EXPECT_GE(room_below(), 0);
        EXPECT_LT(room_below(), one_line());
        EXPECT_GE(list_->visualItemRect(list_->item(warned)).height(), 2 * one_line() - 4);
        for (int row = 0; row < list_->count(); ++row) {
            list_->setCurrentRow(row);
            settle();
            EXPECT_TRUE(shown_whole(row));
            // Nothing scrolled: the earlier lines stay in sight.
            EXPECT_TRUE(shown_whole(0));
        }
    }
}

// Many movies: the list stops at six lines of text and scrolls, and each line selected,
// the one with a warning too, is scrolled wholly into sight.
TEST_F(BatchListOnXvfb, ManyMoviesScrollAndTheSelectedLineIsScrolledWhollyIntoSight)
{
    QStringList many;
    for (int i = 0; i < 14; ++i)
        many << QString("/videos/clip%1.avi").arg(i);
    run_batch(many, states);
    EXPECT_GT(list_->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(list_->viewport()->height(), 6 * one_line() + 1);
    EXPECT_GE(list_->viewport()->height(), 5 * one_line());
    // The last movie, selected as the batch ends, then each from the bottom up and
    // from the top down, as the arrow keys go.
    EXPECT_TRUE(shown_whole(many.size() - 1));
    EXPECT_LE(room_below(), 1) << "scrolled to its end, the last line stands at the bottom";
    std::vector<int> rows;
    for (int row = many.size() - 1; row >= 0; --row)
        rows.push_back(row);
    for (int row = 0; row < many.size(); ++row)
        rows.push_back(row);
    for (const int row : rows) {
        list_->setCurrentRow(row);
        settle();
        EXPECT_TRUE(shown_whole(row));
    }
    // At any width of the window, the selected line with its warning, wrapped anew,
    // shows whole, none of it cut at the right or below.
    const int warned = many.indexOf("/videos/clip12.avi");
    list_->setCurrentRow(warned);
    for (int width = 240; width <= 520; width += 7) {
        window_.resize(width, 500);
        ASSERT_TRUE(laid_out_at(width)) << "in a window " << width << " wide";
        EXPECT_TRUE(shown_whole(warned)) << "in a window " << width << " wide";
    }
}

// Two movies of one base name, each line saying so: at every width of the window each
// line wraps where it is drawn, its row as tall as that text and no taller, so that
// no line runs on to the list's edge above an empty second line.
TEST_F(BatchListOnXvfb, EachRowIsAsTallAsItsTextWrappedAtTheWidthItIsDrawnAt)
{
    run_batch({"/videos/Megamind.avi", "/videos/Megamind.mov"},
              {"done, kept 253 of 270 frames; results since replaced by Megamind.mov's",
               "done, kept 253 of 270 frames; its results replaced those just made from Megamind.avi"});
    const int margin = list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_) + 1;
    const int padding = one_line() - list_->fontMetrics().height();  // a row's beside its text
    for (int width = 300; width <= 700; width += 3) {
        window_.resize(width, 500);
        ASSERT_TRUE(laid_out_at(width)) << "in a window " << width << " wide";
        for (int row = 0; row < list_->count(); ++row) {
            const QListWidgetItem* item = list_->item(row);
            const QRect rect = list_->visualItemRect(item);
            const QRect text = list_->fontMetrics().boundingRect(QRect(0, 0, rect.width() - 2 * margin, 10000),
                                                                 Qt::TextWordWrap, item->text());
            EXPECT_TRUE(shown_whole(row)) << "in a window " << width << " wide";
            EXPECT_LE(rect.height(), text.height() + padding)
                << "line " << row << " in a window " << width << " wide: " << text.height() << " of text";
        }
    }
}
