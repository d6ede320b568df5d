// tev estimate: finds the ghost in a captured picture or clip and writes the
// plugin's settings for one channel, keeping the rest of the settings file.
#include <cxxopts.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "estimate/channel_fit.h"
#include "estimate/frame_scale.h"
#include "estimate/ghost_estimator.h"
#include "media/file_access.h"
#include "media/frame_source.h"
#include "media/update_turn.h"
#include "media/whole_file.h"
#include "processing/color_convert.h"
#include "settings/settings_section_edit.h"
#include "tev/commands.h"

namespace tev::app {
namespace {

// Filled only by ParseOptions. An empty size means no --size was given, and out stays empty when
// --dry-run is given without --out.
struct Options {
  std::string in, size, out;
  int frames = 1;
  long long channel = 0;
  bool dry_run = false;
  bool trace = false;
};

// 0 to go on, else the exit status (help printed, or bad options).
int ParseOptions(int argc, char** argv, Options& o) {
  // Parsing failures and each missing or out-of-range option return 2. Help returns -1, which
  // RunEstimate turns into exit status 0.
  cxxopts::Options options("tev estimate",
                           "Finds the ghost in a captured picture or clip from the picture alone and writes the "
                           "plugin's settings for one channel. Only that channel's section of SETTINGS changes.");
  options.add_options()("i,in", "a PNG, BMP or JPEG still, raw YUY2 (.yuy2, needs --size) or Y4M 4:2:2",
                        cxxopts::value<std::string>())(
      "size", "WIDTHxHEIGHT: needed for raw YUY2, checked against the others", cxxopts::value<std::string>()->default_value(""))(
      "frames", "frames of a clip to use (the first N)", cxxopts::value<int>()->default_value("1"))(
      "channel", "the channel's key, the section name in the settings file", cxxopts::value<long long>())(
      "o,out", "the settings file to write or update", cxxopts::value<std::string>())(
      "dry-run", "print what was found and the settings, write nothing")(
      "trace", "also print every candidate echo and how the settings were chosen (on stderr)")("h,help", "this help");
  cxxopts::ParseResult args;
  try {
    args = options.parse(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tev estimate: %s\n", error.what());
    return 2;
  }
  if (args.count("help")) {
    std::cout << options.help() << "\n";
    return -1;
  }
  auto bad = [](const char* message) {
    std::fprintf(stderr, "tev estimate: %s\n", message);
    return 2;
  };
  // These presence checks come before the as<> reads below, so in and channel are only read once a
  // value exists. The size, frames and out reads are covered by defaults or by their own count
  // check.
  if (!args.count("in")) return bad("--in is required");
  if (!args.count("channel")) return bad("--channel is required");
  // --out may be left out only under --dry-run, which never reaches the writing step.
  if (!args.count("out") && !args.count("dry-run")) return bad("--out is required (or --dry-run)");
  o.in = args["in"].as<std::string>();
  o.size = args["size"].as<std::string>();
  o.frames = args["frames"].as<int>();
  o.channel = args["channel"].as<long long>();
  o.out = args.count("out") ? args["out"].as<std::string>() : "";
  o.dry_run = args.count("dry-run") > 0;
  o.trace = args.count("trace") > 0;
  // A clip is cut to at most this many frames, and a still yields one frame whatever the number.
  if (o.frames < 1 || o.frames > 1000) return bad("--frames must be 1..1000");
  if (o.channel == 0) return bad("--channel must not be 0 (the plugin skips that key)");
  return 0;
}

// The frames, and whether they came from a lossy still.
std::vector<estimate::LumaFrame> ReadLuma(const Options& o, bool& lossy) {
  using namespace tev::media;
  // With no --size, a default FrameSize goes to the source. Raw YUY2 is then expected to fail in
  // OpenFrameSource, as the help text says it needs --size.
  const FrameSize size = o.size.empty() ? FrameSize{} : ParseFrameSize(o.size);
  auto source = OpenFrameSource(o.in, ResolveFileFormat("", o.in), size);
  std::vector<estimate::LumaFrame> frames;
  std::vector<uint8_t> frame;
  // The loop stops at --frames or when the source runs out. A clip shorter than asked gives fewer
  // frames with no error; only zero frames throws.
  while (static_cast<int>(frames.size()) < o.frames && source->Next(frame)) {
    // Width and height are taken from the source on every frame rather than once.
    estimate::LumaFrame luma{source->size().width, source->size().height, {}};
    // The multiply is done in size_t so a large frame's pixel count cannot overflow int. For
    // example, 720x576 gives 414720.
    const size_t pixels = static_cast<size_t>(luma.width) * luma.height;
    // A Bgr24 frame has 3 bytes per pixel. Otherwise each pixel's luma is read from byte 2*i,
    // which is the luma byte in packed 4:2:2 data.
    luma.pixels.resize(pixels);
    // The plugin's own rule for the luma of an RGB frame.
    for (size_t i = 0; i < pixels; ++i)
      luma.pixels[i] = source->kind() == PixelKind::Bgr24 ? LumaOfBgr(&frame[3 * i]) : frame[2 * i];
    frames.push_back(std::move(luma));
  }
  if (frames.empty()) throw FrameFileError("'" + o.in + "' holds no frame");
  // Read after the loop, since only the source knows whether its format was lossy.
  lossy = source->lossy();
  return frames;
}

// Delay is shown as a share of the line width, and as Shift, which is delay*1000/width rounded.
// For example, delay 36 on a 720-wide frame prints 5.0 % and Shift 50.
void PrintFindings(const estimate::Estimate& found, int width) {
  if (found.echoes.empty()) std::printf("no ghost found: processing stays off\n");
  for (const estimate::FoundEcho& echo : found.echoes)
    std::printf("echo: delay %+d px (%+.1f %% of the line, Shift %+d), amplitude %+.1f %%, %zu-tap smear, "
                "confidence %.1f\n",
                echo.delay, 100.0 * echo.delay / width, static_cast<int>(std::lround(1000.0 * echo.delay / width)),
                100 * echo.amplitude, echo.smear.size(), echo.confidence);
  // The ratio of score_on to score_off in decibels. For example, a ratio of 0.1 prints -10.0 dB.
  // It is printed only when at least one echo was found.
  if (!found.echoes.empty())
    std::printf("ghost correlation left by the settings: %.1f dB\n", 10 * std::log10(found.score_on / found.score_off));
}

}  // namespace

int RunEstimate(int argc, char** argv) {
  Options o;
  // Any nonzero status stops the run. The -1 of help becomes exit 0, and the 2 of bad options
  // passes through.
  if (const int status = ParseOptions(argc, argv, o)) return status < 0 ? 0 : status;
  std::vector<estimate::LumaFrame> frames;
  bool lossy = false;
  try {
    frames = ReadLuma(o, lossy);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tev estimate: %s\n", error.what());
    return 1;
  }
  // Compression drops the weak copy of fine detail that a ghost is, so the
  // estimate sees a smeared, weaker echo (`tevlab estimate-eval --jpeg`).
  if (lossy)
    std::fprintf(stderr,
                 "tev estimate: note: '%s' is a JPEG; compression blurs the ghost's copy of fine detail, and settings "
                 "estimated from it cancel less (within 3 dB of the best in 60 %% of test cases at quality 85, "
                 "against 91 %% from the same pictures as PNG): save the snapshot as PNG or BMP where you can\n",
                 o.in.c_str());
  estimate::Estimate found;
  // A picture this program can read may still be more than the machine can
  // hold the estimate's copies of (a 32-bit process above all).
  try {
    // Only the first frame's width decides, and when it does, every frame is scaled. The original
    // size is kept before scaling so the note can show both sizes.
    if (frames[0].width > estimate::kMaxEstimateWidth) {
      const int width = frames[0].width, height = frames[0].height;
      for (estimate::LumaFrame& f : frames) f = estimate::ScaledForEstimate(f);
      std::fprintf(stderr,
                   "tev estimate: note: '%s' is %dx%d, wider than a TV frame (a snapshot of the screen?): estimated on a "
                   "copy scaled to %dx%d, a frame's width, where a ghost is as narrow as the estimate reads one (a "
                   "snapshot of the frame itself gives better settings where the host can save one); the settings "
                   "hold for any width, the delays below are in pixels of the copy\n",
                   o.in.c_str(), width, height, frames[0].width, frames[0].height);
    }
    estimate::EstimateOptions options;
    // Tracing shares stderr with the notes above, which keeps stdout for the findings and the
    // settings section.
    if (o.trace) options.trace = stderr;
    found = estimate::EstimateGhost(frames, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tev estimate: '%s': %s; nothing written\n", o.in.c_str(), error.what());
    return 1;
  }
  // Any status other than Done leaves the settings file untouched and exits 1.
  if (found.status != estimate::EstimateStatus::Done) {
    std::fprintf(stderr, "tev estimate: '%s': %s (%dx%d); nothing written\n", o.in.c_str(),
                 estimate::EstimateStatusText(found.status), frames[0].width, frames[0].height);
    return 1;
  }
  PrintFindings(found, frames[0].width);
  // The section is built once: printed here and reused below to replace that channel in an
  // existing file.
  const std::string section = estimate::ComposeChannelSection(found.settings, o.channel);
  std::fputs(section.c_str(), stdout);
  if (o.dry_run) return 0;

  try {
    // From the read to the rename, alone: another run's channel stays.
    const media::UpdateTurn turn(o.out, "settings file");
    const media::FileIdentity target = media::IdentifyFile(o.out);
    // Refuses to overwrite the picture being read when --out names the same file as --in.
    if (target.SameFileAs(media::IdentifyFile(o.in)))
      throw media::FrameFileError("settings file '" + o.out + "' is the input picture");
    const bool exists = target.exists;
    std::string old_text;
    if (exists) {
      const std::vector<uint8_t> bytes = media::ReadWholeFile(o.out, "settings file");
      old_text.assign(bytes.begin(), bytes.end());
    }
    // An existing file keeps every other section, with only this channel's section replaced. A
    // missing file is composed whole from the settings.
    const std::string new_text = exists ? ReplaceChannelSection(old_text, o.channel, section)
                                        : estimate::ComposeSettingsFile(found.settings, o.channel, false);
    // Identical text is not rewritten, so a repeat run leaves the file as it was.
    if (exists && new_text == old_text) {
      std::printf("'%s' already holds these settings\n", o.out.c_str());
      return 0;
    }
    media::WriteWholeFile(o.out, std::vector<uint8_t>(new_text.begin(), new_text.end()), "settings file");
    std::printf("%s channel %lld in '%s'\n", exists ? "updated" : "wrote", o.channel, o.out.c_str());
  } catch (const std::exception& error) {
    // A failure anywhere from taking the turn to writing exits 1 with this message.
    std::fprintf(stderr, "tev estimate: %s; nothing written\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace tev::app
