// The preview loop against a recording window: what it presents, which titles it sets, when it
// stops, and how long replaced buffers stay valid.
#include <gtest/gtest.h>

#include <functional>

#include "mw/base/text.hpp"
#include "mw/render/window.hpp"

namespace mw::render {
namespace {

struct Recorder {
  std::vector<std::string> titles;
  std::vector<std::vector<std::uint32_t>> presented;
  std::vector<std::pair<std::size_t, std::size_t>> sizes;
  std::uint64_t interval = 0;
  std::string opened_title;
  bool escape = false;
  bool closed = false;
  std::optional<std::string> open_error;
  std::optional<std::string> present_error;
  // Runs after each presentation (the test's "user" and "main loop").
  std::function<void(std::size_t pass)> after_present;
};

class RecordingWindow : public FramebufferWindow {
 public:
  explicit RecordingWindow(Recorder& r) : r_(r) {}
  ~RecordingWindow() override { r_.closed = true; }
  void limit_update_interval(std::uint64_t ns) override { r_.interval = ns; }
  bool is_open() const override { return open_; }
  bool escape_down() const override { return r_.escape; }
  std::expected<void, std::string> present(const std::uint32_t* pixels, std::size_t w, std::size_t h) override {
    if (r_.present_error) return std::unexpected(*r_.present_error);
    r_.presented.emplace_back(pixels, pixels + w * h);
    r_.sizes.emplace_back(w, h);
    if (r_.after_present) r_.after_present(r_.presented.size());
    if (r_.presented.size() >= 50) open_ = false;  // a runaway loop ends the test, not the run
    return {};
  }
  void* native_handle() const override { return const_cast<RecordingWindow*>(this); }

 private:
  Recorder& r_;
  bool open_ = true;
};

WindowFacility facility_for(Recorder& r) {
  WindowFacility f;
  f.open = [&r](std::string_view title, std::size_t w, std::size_t h,
                const FramebufferOptions& o) -> std::expected<std::unique_ptr<FramebufferWindow>, std::string> {
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 540u);
    EXPECT_TRUE(o.resizable && o.title_bar && o.stretch_to_client && !o.borderless && !o.topmost);
    r.opened_title = std::string(title);
    if (r.open_error) return std::unexpected(*r.open_error);
    return std::make_unique<RecordingWindow>(r);
  };
  f.set_title = [&r](void*, const std::u16string& t) {
    r.titles.push_back(utf16_to_utf8_lossy(t));
  };
  f.sleep_between_passes = [] {};
  return f;
}

vcam::SharedFrame frame(std::uint32_t w, std::uint32_t h, std::uint32_t colour, std::size_t pixels = SIZE_MAX) {
  auto f = std::make_shared<vcam::DecodedFrame>();
  f->width = w;
  f->height = h;
  f->pixels.assign(pixels == SIZE_MAX ? std::size_t{w} * h : pixels, colour);
  return f;
}

TEST(PreviewBuffer, SizeChangesRetireBuffersAndTheFifthReleasesTheFirst) {
  PreviewBuffer b;
  EXPECT_EQ(b.pixels.size(), 960u * 540u);
  const auto* first = b.pixels.data();
  resize_preview_buffer(b, 960, 540);
  EXPECT_EQ(b.pixels.data(), first);  // same size: nothing new
  EXPECT_TRUE(b.retired.empty());

  std::vector<const std::uint32_t*> replaced{first};
  for (std::size_t i = 1; i <= 4; ++i) {
    resize_preview_buffer(b, 100 + i, 50);
    replaced.push_back(b.pixels.data());
  }
  ASSERT_EQ(b.retired.size(), 4u);
  EXPECT_EQ(b.retired.front().data(), first);  // four changes: the first is still valid
  resize_preview_buffer(b, 320, 240);
  ASSERT_EQ(b.retired.size(), 4u);
  EXPECT_EQ(b.retired.front().data(), replaced[1]);  // the fifth released it
  EXPECT_EQ(b.retired.back().data(), replaced[4]);
  EXPECT_EQ(b.width, 320u);
  EXPECT_EQ(b.height, 240u);
  EXPECT_EQ(b.pixels, std::vector<std::uint32_t>(320 * 240, 0));

  PreviewBuffer empty;
  empty.pixels.clear();
  empty.width = empty.height = 0;
  resize_preview_buffer(empty, 0, 0);  // same size and no pixels: nothing happens
  resize_preview_buffer(empty, 2, 2);
  EXPECT_TRUE(empty.retired.empty());  // an empty buffer is not kept
}

TEST(PreviewWindow, WaitsWithTheStatusThenShowsPicturesAndTheirSize) {
  Recorder r;
  auto slot = vcam::new_frame_slot();
  std::atomic<bool> stop{false};
  PreviewStatus status;
  status.set("Waiting for video…");
  r.after_present = [&](std::size_t pass) {
    if (pass == 2) status.set("Receiving video… (3 NALs)");
    if (pass == 3) vcam::store_latest_frame(*slot, frame(960, 540, 0x00FF0000));
    if (pass == 4) vcam::store_latest_frame(*slot, frame(4, 2, 0x0000FF00, 5));  // short: not copied
    if (pass == 5) vcam::store_latest_frame(*slot, frame(4, 2, 0x000000FF));
    if (pass == 6) stop = true;
  };
  std::vector<std::string> errors;
  run_preview_window("Myrtlewave Preview", slot, stop, status, facility_for(r),
                     [&](std::string_view e) { errors.emplace_back(e); });

  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(r.opened_title, "Myrtlewave Preview");
  EXPECT_EQ(r.interval, 16'666'668u);
  const std::vector<std::string> titles{
      "Myrtlewave Preview — Waiting for video…",       "Myrtlewave Preview — Waiting for video…",
      "Myrtlewave Preview — Receiving video… (3 NALs)", "Myrtlewave Preview — 960x540",
      "Myrtlewave Preview — 4x2"};
  EXPECT_EQ(r.titles, titles);
  ASSERT_EQ(r.presented.size(), 6u);
  EXPECT_EQ(r.presented[0], std::vector<std::uint32_t>(960 * 540, kPreviewIdleColour));
  EXPECT_EQ(r.presented[3], std::vector<std::uint32_t>(960 * 540, 0x00FF0000));
  EXPECT_EQ(r.sizes[4], (std::pair<std::size_t, std::size_t>{4, 2}));
  EXPECT_EQ(r.presented[4], std::vector<std::uint32_t>(8, 0));  // resized, left black
  EXPECT_EQ(r.presented[5], std::vector<std::uint32_t>(8, 0x000000FF));
  EXPECT_TRUE(r.closed);
}

TEST(PreviewWindow, TheLastPictureStaysWhenTheSlotEmpties) {
  Recorder r;
  auto slot = vcam::new_frame_slot();
  std::atomic<bool> stop{false};
  PreviewStatus status;
  vcam::store_latest_frame(*slot, frame(2, 2, 7));
  r.after_present = [&](std::size_t pass) {
    if (pass == 1) vcam::store_latest_frame(*slot, nullptr);
    if (pass == 3) stop = true;
  };
  run_preview_window("P", slot, stop, status, facility_for(r), [](std::string_view) {});
  ASSERT_EQ(r.presented.size(), 3u);
  EXPECT_EQ(r.presented[2], std::vector<std::uint32_t>(4, 7));
  EXPECT_EQ(r.titles, std::vector<std::string>{"P — 2x2"});
}

TEST(PreviewWindow, EndsOnEscapeOnFailuresAndWithAPoisonedStatus) {
  {
    Recorder r;
    std::atomic<bool> stop{false};
    PreviewStatus status;
    status.set("x");
    status.poisoned = true;
    r.after_present = [&](std::size_t) { r.escape = true; };
    run_preview_window("P", vcam::new_frame_slot(), stop, status, facility_for(r), [](std::string_view) {});
    EXPECT_EQ(r.presented.size(), 1u);
    EXPECT_EQ(r.titles, std::vector<std::string>{"P — "});
  }
  struct Case {
    std::optional<std::string> open_error, present_error;
    std::string line;
  };
  for (const Case& c : {Case{"no display", std::nullopt, "could not open preview window: no display\n"},
                        Case{std::nullopt, "device lost", "preview window update failed: device lost\n"}}) {
    Recorder r;
    r.open_error = c.open_error;
    r.present_error = c.present_error;
    std::atomic<bool> stop{false};
    PreviewStatus status;
    std::vector<std::string> errors;
    run_preview_window("P", vcam::new_frame_slot(), stop, status, facility_for(r),
                       [&](std::string_view e) { errors.emplace_back(e); });
    EXPECT_EQ(errors, std::vector<std::string>{c.line});
    EXPECT_TRUE(r.presented.empty());
    EXPECT_EQ(r.closed, !c.open_error.has_value());
  }
}

}  // namespace
}  // namespace mw::render
