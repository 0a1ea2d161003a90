// The program's windows carry its own icon, drawn from the SVG compiled into it, as
// a desktop shows it in the task bar; without Qt's SVG plugin they would carry none.

#include "desktop_tools.hpp"
#include "run_program.hpp"
#include "xvfb_display.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

std::string x_tool(const std::string& display, std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/bin/env");
    return run_command(args, on_display(display)).out;
}

struct Icon {
    long width = 0;
    long height = 0;
    std::vector<std::uint32_t> argb;
};

// The images of a window's _NET_WM_ICON: for each, its width, its height and its
// pixels, as xprop prints them in decimal after the "=".
std::vector<Icon> window_icons(const std::string& display, const std::string& window)
{
    const std::string text = x_tool(display, {"xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"});
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        return {};
    std::string numbers = text.substr(equals + 1);
    std::replace(numbers.begin(), numbers.end(), ',', ' ');
    std::istringstream in(numbers);
    std::vector<Icon> icons;
    Icon icon;
    while (in >> icon.width >> icon.height && icon.width > 0 && icon.height > 0) {
        icon.argb.resize(static_cast<std::size_t>(icon.width * icon.height));
        for (auto& pixel : icon.argb)
            in >> pixel;
        if (!in)
            break;
        icons.push_back(icon);
    }
    return icons;
}

}  // namespace

TEST(WindowIcon, TheChooserWindowCarriesTheProgramsIcon)
{
    XvfbDisplay display;
    const std::string x = display.name();
    auto program = std::async(std::launch::async, [&] { return run_program({}, on_display(x)); });
    const unsigned long shown = wait_for_window(x, "Vornel");
    if (shown == 0) {
        const ProgramResult result = program.get();
        FAIL() << "no window; the program ended with " << result.exit_status << ": " << result.err;
    }
    const std::string window = std::to_string(shown);

    const std::vector<Icon> icons = window_icons(x, window);
    const std::string pid = xdotool(x, {"getwindowpid", window});
    if (!pid.empty())
        kill(std::stoi(pid), SIGTERM);
    program.wait();

    ASSERT_FALSE(icons.empty());
    const Icon& largest = *std::max_element(icons.begin(), icons.end(),
                                            [](const Icon& a, const Icon& b) { return a.width < b.width; });
    EXPECT_GE(largest.width, 64);
    EXPECT_EQ(largest.width, largest.height);
    // A drawing, not a blank: see-through corners, an opaque middle, many colours.
    std::set<std::uint32_t> colours(largest.argb.begin(), largest.argb.end());
    EXPECT_EQ(0u, largest.argb.front() >> 24);
    EXPECT_EQ(255u, largest.argb[largest.argb.size() / 2 + largest.width / 2] >> 24);
    EXPECT_GT(colours.size(), 100u);
}
