#include "test_movies.hpp"

#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>

void write_lossless_movie(const std::string& path, const std::vector<cv::Mat>& frames, double fps)
{
    if (frames.empty())
        throw std::invalid_argument("no frames for " + path);
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps,
                           frames[0].size());
    if (!writer.isOpened())
        throw std::runtime_error("cannot write " + path);
    for (const cv::Mat& frame : frames)
        writer.write(frame);
}

std::vector<cv::Mat> read_movie(const std::string& path)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    for (cv::Mat frame; capture.read(frame); frame = cv::Mat())
        frames.push_back(frame);
    return frames;
}

std::vector<cv::Mat> moving_square_frames(int count, cv::Size size, int first_moving_frame, int step)
{
    const int side = std::max(4, size.height / 4);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(60, 70, 80));
        const int x = std::max(0, i - first_moving_frame + 1) * step % std::max(1, size.width - side);
        cv::rectangle(frame, cv::Rect(x, (size.height - side) / 2, side, side), cv::Scalar(200, 220, 240),
                      cv::FILLED);
        frames.push_back(frame);
    }
    return frames;
}

std::string fresh_work_dir(const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(VORNEL_TEST_WORK_DIR) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}
