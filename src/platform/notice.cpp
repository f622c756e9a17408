#include "platform/notice.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace tomerin::platform {

namespace {

std::mutex notice_mutex;
std::string notice;
std::atomic<NoticeChangedCallback> notice_changed{nullptr};

}  // namespace

void set_notice_changed_callback(NoticeChangedCallback callback) {
    notice_changed.store(callback);
    if (callback != nullptr && !current_notice().empty()) callback();
}

void post_notice(std::string line) {
    {
        std::lock_guard lock(notice_mutex);
        if (notice == line) return;
        notice = std::move(line);
    }
    if (auto callback = notice_changed.load()) callback();
}

std::string current_notice() {
    std::lock_guard lock(notice_mutex);
    return notice;
}

}  // namespace tomerin::platform
