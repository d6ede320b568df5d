// tevlab: the demo's native tools. Makes the test card, passes it through a
// multipath channel, works out canceller settings from the channel model,
// measures pictures against the clean original and lays them side by side.
#include <cxxopts.hpp>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "demo/bitmap_font.h"
#include "demo/canvas.h"
#include "demo/channel_model.h"
#include "demo/estimate_eval.h"
#include "demo/metrics.h"
#include "demo/test_card.h"
#include "demo/tuning.h"
#include "media/file_colour.h"
#include "media/frame_format.h"
#include "media/frame_sink.h"
#include "media/frame_source.h"
#include "media/image_file.h"
#include "media/whole_file.h"
#include "processing/brightness_contrast.h"
#include "processing/echo_step.h"

namespace tev::demo {
namespace {

using media::FileFormat;
using media::FrameSize;
using media::PixelKind;

// Printed when no command, --help or -h is given, and after an unknown command; each command's own
// options come from its cxxopts help.
const char kUsage[] =
    "usage: tevlab COMMAND [options]   (tevlab COMMAND --help for its options)\n"
    "  card      make the test card, one still or a moving sequence\n"
    "  ghost     pass frames through a multipath channel model\n"
    "  settings  write plugin settings tuned to a channel model\n"
    "  preview   apply echo steps natively (the plugin's kernels, no host)\n"
    "  measure   ghost energy and PSNR of pictures against the clean original\n"
    "  compare   two pictures side by side as one image, with captions\n"
    "  photo     a photograph of any size as a 720x576 frame\n"
    "  estimate-eval  the blind estimator against settings fitted to the known channel, by class\n";

// Every frame of a file held in memory at once, with the size, pixel kind and any Y4M parameters
// needed to write it back in the same form.
struct Frames {
  FrameSize size;
  PixelKind kind;
  std::vector<std::vector<uint8_t>> frames;
  std::string y4m_params;
};

// The format, auto or a name, is resolved against the path. An empty size string passes a default
// FrameSize; otherwise the WIDTHxHEIGHT text is parsed. The source's size, kind and Y4M parameters
// are copied before any frame is read, and the loop reads until Next reports no more frames.
Frames ReadAll(const std::string& path, const std::string& format, const std::string& size) {
  auto source = media::OpenFrameSource(path, media::ResolveFileFormat(format, path),
                                      size.empty() ? FrameSize{} : media::ParseFrameSize(size));
  Frames all{source->size(), source->kind(), {}, source->y4m_params()};
  std::vector<uint8_t> frame;
  while (source->Next(frame)) all.frames.push_back(frame);
  return all;
}

// Each frame is put with the kind recorded in Frames, so a caller that converts the frames must
// update kind first, as Ghost and Preview do; Commit is called only after the last frame.
void WriteAll(const std::string& path, const std::string& format, const Frames& all) {
  media::FrameSink sink(path, media::ResolveFileFormat(format, path), all.size, all.y4m_params);
  for (const auto& frame : all.frames) sink.Put(frame, all.kind);
  sink.Commit();
}

// Each --echo text becomes one echo through ParseEcho, in the order given. Only 1, 3 or 5 smear
// taps are accepted, so a bad value stops the command before any file is written.
ChannelModel ModelFrom(const cxxopts::ParseResult& args) {
  ChannelModel model;
  for (const std::string& echo : args["echo"].as<std::vector<std::string>>()) model.echoes.push_back(ParseEcho(echo));
  model.smear_taps = args["smear"].as<int>();
  if (model.smear_taps != 1 && model.smear_taps != 3 && model.smear_taps != 5)
    throw std::invalid_argument("--smear must be 1, 3 or 5");
  return model;
}

// Shared by ghost and settings so both read the channel the same way; without --echo the model is
// the single echo 2.5:+30% with a 3-tap smear.
void AddModelOptions(cxxopts::Options& options) {
  options.add_options()("echo", "an echo: DELAY%:AMPLITUDE (repeatable)",
                        cxxopts::value<std::vector<std::string>>()->default_value("2.5:+30%"))(
      "smear", "taps of the echo's low-pass: 1, 3 or 5", cxxopts::value<int>()->default_value("3"));
}

// Adds --help to every command. Help prints and exits the process with 0 before any other check
// runs, and any argument cxxopts did not match is refused, the first one named.
cxxopts::ParseResult Parse(cxxopts::Options& options, int argc, char** argv) {
  options.add_options()("h,help", "this help");
  cxxopts::ParseResult args = options.parse(argc, argv);
  if (args.count("help")) {
    std::cout << options.help() << "\n";
    std::exit(0);
  }
  if (!args.unmatched().empty()) throw std::invalid_argument("unexpected argument '" + args.unmatched()[0] + "'");
  return args;
}

// Frame n of the sequence is MakeTestCard's frame n, so a count above 1 gives a moving sequence.
// Frames are built as BGR, all held in memory, then written in the chosen format.
int Card(int argc, char** argv) {
  cxxopts::Options options("tevlab card", "Makes the test card.");
  options.add_options()("o,out", "output file (.png for a still; .yuy2, .bgr24, .y4m for a sequence)",
                        cxxopts::value<std::string>())(
      "size", "WIDTHxHEIGHT", cxxopts::value<std::string>()->default_value("720x576"))(
      "frames", "frames of the sequence", cxxopts::value<int>()->default_value("1"))(
      "format", "output format: auto, yuy2, bgr24, y4m, image", cxxopts::value<std::string>()->default_value("auto"));
  auto args = Parse(options, argc, argv);
  if (!args.count("out")) throw std::invalid_argument("--out is required");
  const FrameSize size = media::ParseFrameSize(args["size"].as<std::string>());
  const int count = args["frames"].as<int>();
  if (count < 1 || count > 1000) throw std::invalid_argument("--frames must be 1..1000");
  Frames all{size, PixelKind::Bgr24, {}, {}};
  for (int n = 0; n < count; ++n) all.frames.push_back(MakeTestCard(size.width, size.height, n).bgr);
  WriteAll(args["out"].as<std::string>(), args["format"].as<std::string>(), all);
  return 0;
}

// Each frame is converted to YUY2 first because ApplyChannelYuy2 works on that layout; kind is
// then set to YUY2 so WriteAll treats the new bytes as what they are. The receiver gain and offset
// printed at the end come from the model alone, not from the pictures.
int Ghost(int argc, char** argv) {
  cxxopts::Options options("tevlab ghost", "Passes frames through a multipath channel: delayed, smeared copies of "
                                           "the luma along each line, scaled by the receiver's gain control so that "
                                           "nothing clips.");
  options.add_options()("i,in", "input frames", cxxopts::value<std::string>())(
      "o,out", "output frames (YUY2 inside; converted when the output is BGR or an image)",
      cxxopts::value<std::string>())("size", "WIDTHxHEIGHT of raw input", cxxopts::value<std::string>()->default_value(""))(
      "in-format", "input format", cxxopts::value<std::string>()->default_value("auto"))(
      "out-format", "output format", cxxopts::value<std::string>()->default_value("auto"));
  AddModelOptions(options);
  auto args = Parse(options, argc, argv);
  if (!args.count("in") || !args.count("out")) throw std::invalid_argument("--in and --out are required");
  Frames all = ReadAll(args["in"].as<std::string>(), args["in-format"].as<std::string>(), args["size"].as<std::string>());
  const ChannelModel model = ModelFrom(args);
  for (auto& frame : all.frames) {
    frame = media::ConvertFileFrame(frame, all.kind, PixelKind::Yuy2, all.size);
    ApplyChannelYuy2(model, frame, all.size.width, all.size.height);
  }
  all.kind = PixelKind::Yuy2;
  WriteAll(args["out"].as<std::string>(), args["out-format"].as<std::string>(), all);
  const GainControl agc = ReceiverGain(model);
  std::printf("channel: %s; receiver gain %.3f, offset %.1f\n", DescribeModel(model).c_str(), agc.gain, agc.offset);
  return 0;
}

// fit and cascade each choose up to --steps steps from the model, and --every-step pads the list
// to 8 with shift 1, level -1. Headroom is chosen after the steps because ChooseHeadroom takes
// them, and its brightness and contrast become the pre-correction. The predicted residual is
// printed for no steps and for the chosen ones, so the two can be compared.
int Settings(int argc, char** argv) {
  cxxopts::Options options("tevlab settings", "Writes a plugin settings file tuned to a channel model.");
  options.add_options()("o,out", "settings file to write", cxxopts::value<std::string>())(
      "width", "line width in pixels of the frames", cxxopts::value<int>()->default_value("720"))(
      "key", "channel key of the section", cxxopts::value<long long>()->default_value("1001"))(
      "method", "fit (up to 8 steps fitted to the model) or cascade (d, 2d, 4d)",
      cxxopts::value<std::string>()->default_value("fit"))(
      "steps", "most steps to use, 1..8", cxxopts::value<int>()->default_value("8"))(
      "with-default", "also write the values as the DEFAULT section")(
      "every-step", "enable all 8 steps, the unused ones at shift 1, level -1 (for timing every stage)");
  AddModelOptions(options);
  auto args = Parse(options, argc, argv);
  if (!args.count("out")) throw std::invalid_argument("--out is required");
  const ChannelModel model = ModelFrom(args);
  const int width = args["width"].as<int>();
  const int max_steps = args["steps"].as<int>();
  if (width < 2 || width > media::kMaxSide) throw std::invalid_argument("--width out of range");
  if (max_steps < 1 || max_steps > 8) throw std::invalid_argument("--steps must be 1..8");
  const std::string method = args["method"].as<std::string>();
  PluginSettings settings;
  if (method == "fit")
    settings.steps = FitSteps(model, width, max_steps);
  else if (method == "cascade")
    settings.steps = CascadeSteps(model, width, max_steps);
  else
    throw std::invalid_argument("--method must be fit or cascade");
  if (args.count("every-step"))
    while (settings.steps.size() < 8) settings.steps.push_back({1, -1});
  const Headroom headroom = ChooseHeadroom(model, width, settings.steps);
  settings.brightness = headroom.brightness;
  settings.contrast = headroom.contrast;
  const std::string text = ComposeSettingsFile(settings, args["key"].as<long long>(), args.count("with-default") > 0);
  media::WriteWholeFile(args["out"].as<std::string>(), std::vector<uint8_t>(text.begin(), text.end()));
  std::printf("steps (%s):", method.c_str());
  // Each step prints as shift/level, with the pixel shift PixelShift gives at this line width.
  for (const StepSetting& step : settings.steps)
    std::printf(" %d/%+d (%d px)", step.shift, step.level, PixelShift(step.shift, width));
  std::printf("\npre-correction for headroom: brightness %d, contrast %d%s", settings.brightness, settings.contrast,
              headroom.clip_free ? "" : " (some clipping remains)");
  std::printf("\nmodel residual: %.1f dB with no steps, %.1f dB with these steps\n",
              PredictedResidualDb(model, width, {}), PredictedResidualDb(model, width, settings.steps));
  return 0;
}

// Steps are given as SHIFT:LEVEL. std::stoi throws on a part that is not a number, which main
// reports like any other error.
int Preview(int argc, char** argv) {
  cxxopts::Options options("tevlab preview",
                           "Applies echo steps to frames natively with the plugin's own kernels, without a host.");
  options.add_options()("i,in", "input frames", cxxopts::value<std::string>())(
      "o,out", "output frames", cxxopts::value<std::string>())(
      "size", "WIDTHxHEIGHT of raw input", cxxopts::value<std::string>()->default_value(""))(
      "step", "SHIFT:LEVEL in settings units (repeatable)", cxxopts::value<std::vector<std::string>>())(
      "brightness", "pre-correction brightness (percent)", cxxopts::value<int>()->default_value("0"))(
      "contrast", "pre-correction contrast (percent)", cxxopts::value<int>()->default_value("0"));
  auto args = Parse(options, argc, argv);
  if (!args.count("in") || !args.count("out")) throw std::invalid_argument("--in and --out are required");
  Frames all = ReadAll(args["in"].as<std::string>(), "auto", args["size"].as<std::string>());
  std::vector<StepSetting> steps;
  if (args.count("step"))
    for (const std::string& text : args["step"].as<std::vector<std::string>>()) {
      const size_t colon = text.find(':');
      if (colon == std::string::npos) throw std::invalid_argument("--step '" + text + "': expected SHIFT:LEVEL");
      steps.push_back({std::stoi(text.substr(0, colon)), std::stoi(text.substr(colon + 1))});
    }
  // The format handed to the plugin's kernels; the frames are converted to YUY2 in the loop before
  // the kernels see them.
  const FrameFormat format{all.size.width, all.size.height, 2, 0, 0};
  for (auto& frame : all.frames) {
    frame = media::ConvertFileFrame(frame, all.kind, PixelKind::Yuy2, all.size);
    const int brightness = args["brightness"].as<int>(), contrast = args["contrast"].as<int>();
    // The pre-correction runs first, and only when either value is non-zero; then the steps run in
    // the order given on the command line.
    if (brightness || contrast) AdjustBrightnessContrast(frame.data(), &format, brightness, contrast);
    for (const StepSetting& step : steps) ApplyEchoStep(frame.data(), &format, step.shift, step.level);
  }
  all.kind = PixelKind::Yuy2;
  WriteAll(args["out"].as<std::string>(), "auto", all);
  return 0;
}

// Every picture must have the clean input's frame count and size. The luma of each pair of frames
// is measured, and the ghost and PSNR figures are averaged over the frames. A picture without a
// --label is named by its path.
int Measure(int argc, char** argv) {
  cxxopts::Options options("tevlab measure", "Ghost energy and PSNR of pictures against the clean original, on "
                                             "luma, after matching gain and offset (least squares).");
  options.add_options()("clean", "the clean frames", cxxopts::value<std::string>())(
      "size", "WIDTHxHEIGHT of raw files", cxxopts::value<std::string>()->default_value(""))(
      "label", "a name for each picture (repeatable, in order)", cxxopts::value<std::vector<std::string>>())(
      "pictures", "frames to measure", cxxopts::value<std::vector<std::string>>());
  options.parse_positional({"pictures"});
  auto args = Parse(options, argc, argv);
  if (!args.count("clean") || !args.count("pictures")) throw std::invalid_argument("--clean and pictures are required");
  const std::string size = args["size"].as<std::string>();
  const Frames clean = ReadAll(args["clean"].as<std::string>(), "auto", size);
  const auto pictures = args["pictures"].as<std::vector<std::string>>();
  const auto labels = args.count("label") ? args["label"].as<std::vector<std::string>>() : std::vector<std::string>{};
  for (size_t p = 0; p < pictures.size(); ++p) {
    const Frames picture = ReadAll(pictures[p], "auto", size);
    if (picture.frames.size() != clean.frames.size() || picture.size.width != clean.size.width ||
        picture.size.height != clean.size.height)
      throw std::invalid_argument("'" + pictures[p] + "' does not have the clean input's frames and size");
    double ghost = 0, psnr = 0;
    for (size_t f = 0; f < clean.frames.size(); ++f) {
      const PictureFigures figures =
          MeasureAgainstClean(media::FileFrameLuma(clean.frames[f], clean.kind, clean.size),
                              media::FileFrameLuma(picture.frames[f], picture.kind, picture.size));
      ghost += figures.ghost_db;
      psnr += figures.psnr_db;
    }
    const double n = static_cast<double>(clean.frames.size());
    std::printf("%s ghost_db=%.1f psnr_db=%.1f frames=%zu\n", p < labels.size() ? labels[p].c_str() : pictures[p].c_str(),
                ghost / n, psnr / n, clean.frames.size());
  }
  return 0;
}

// Each picture gives one frame, converted to BGR; all must share one size, and the first picture
// sets it. Without --crop the whole picture is shown and zoom stays 1, whatever --zoom says.
int Compare(int argc, char** argv) {
  cxxopts::Options options("tevlab compare", "Lays pictures side by side in one image with a caption over each.");
  options.add_options()("o,out", "output image (.png)", cxxopts::value<std::string>())(
      "size", "WIDTHxHEIGHT of raw files", cxxopts::value<std::string>()->default_value(""))(
      "frame", "which frame of a sequence", cxxopts::value<int>()->default_value("0"))(
      "caption", "a caption for each picture (repeatable, in order)", cxxopts::value<std::vector<std::string>>())(
      "crop", "X,Y,W,H: show this part of each picture, enlarged", cxxopts::value<std::string>()->default_value(""))(
      "zoom", "enlargement of the crop", cxxopts::value<int>()->default_value("2"))(
      "pictures", "pictures", cxxopts::value<std::vector<std::string>>());
  options.parse_positional({"pictures"});
  auto args = Parse(options, argc, argv);
  if (!args.count("out") || !args.count("pictures")) throw std::invalid_argument("--out and pictures are required");
  const auto pictures = args["pictures"].as<std::vector<std::string>>();
  const auto captions = args.count("caption") ? args["caption"].as<std::vector<std::string>>() : std::vector<std::string>{};
  const int which = args["frame"].as<int>();
  std::vector<std::vector<uint8_t>> rgb;  // B, G, R
  FrameSize size{};
  for (const std::string& path : pictures) {
    Frames all = ReadAll(path, "auto", args["size"].as<std::string>());
    if (which < 0 || which >= static_cast<int>(all.frames.size()))
      throw std::invalid_argument("'" + path + "' has no frame " + std::to_string(which));
    if (size.width && (size.width != all.size.width || size.height != all.size.height))
      throw std::invalid_argument("pictures of different sizes");
    size = all.size;
    rgb.push_back(media::ConvertFileFrame(all.frames[which], all.kind, PixelKind::Bgr24, size));
  }
  int cx = 0, cy = 0, cw = size.width, ch = size.height, zoom = 1;
  if (!args["crop"].as<std::string>().empty()) {
    // The crop must lie inside the picture: X and Y not negative, W and H at least 1, and X + W
    // and Y + H no larger than the size. Anything else, or fewer than four numbers, is refused.
    if (std::sscanf(args["crop"].as<std::string>().c_str(), "%d,%d,%d,%d", &cx, &cy, &cw, &ch) != 4 || cx < 0 || cy < 0 ||
        cw < 1 || ch < 1 || cx + cw > size.width || cy + ch > size.height)
      throw std::invalid_argument("--crop must be X,Y,W,H inside the picture");
    zoom = args["zoom"].as<int>();
    if (zoom < 1 || zoom > 8) throw std::invalid_argument("--zoom must be 1..8");
  }
  // Panels of width cw * zoom are separated and bordered by an 8-pixel gap, with a 28-pixel
  // caption band above. Two uncropped 720x576 pictures give a canvas of 2 * 728 + 8 = 1464 by 576
  // + 28 + 8 = 612.
  const int gap = 8, caption_height = 28;
  const int panel_w = cw * zoom, panel_h = ch * zoom;
  Canvas out(static_cast<int>(pictures.size()) * (panel_w + gap) + gap, panel_h + caption_height + gap);
  out.FillRect(0, 0, out.width, out.height, 32, 32, 32);
  for (size_t p = 0; p < pictures.size(); ++p) {
    const int left = gap + static_cast<int>(p) * (panel_w + gap);
    // Captions pair with pictures in order; pictures past the end of the caption list get none.
    if (p < captions.size()) DrawText(out, left, 7, captions[p], 2, 255, 255, 255);
    // Nearest-neighbour enlargement: output pixel (x, y) reads source pixel (cx + x / zoom, cy + y
    // / zoom), so zoom 2 repeats each source pixel in a 2x2 block.
    for (int y = 0; y < panel_h; ++y)
      for (int x = 0; x < panel_w; ++x) {
        const uint8_t* px = &rgb[p][(static_cast<size_t>(cy + y / zoom) * size.width + cx + x / zoom) * 3];
        out.Set(left + x, caption_height + y, px[0], px[1], px[2]);
      }
  }
  // The canvas holds BGR, so the first and third byte of each pixel are swapped before
  // WriteRgbImage.
  std::vector<uint8_t> image = out.bgr;
  for (size_t i = 0; i < image.size(); i += 3) std::swap(image[i], image[i + 2]);
  media::WriteRgbImage(args["out"].as<std::string>(), image, {out.width, out.height});
  return 0;
}

// The frame is always written as YUY2 at 720x576, the size PhotoFrame produces, with no Y4M
// parameters.
int Photo(int argc, char** argv) {
  cxxopts::Options options("tevlab photo", "Scales a photograph (any size) to a 720x576 frame by area averaging.");
  options.add_options()("i,in", "a PNG, BMP or JPEG picture", cxxopts::value<std::string>())(
      "o,out", "output frame (.yuy2, .png, ...)", cxxopts::value<std::string>());
  auto args = Parse(options, argc, argv);
  if (!args.count("in") || !args.count("out")) throw std::invalid_argument("--in and --out are required");
  WriteAll(args["out"].as<std::string>(), "auto",
           Frames{{720, 576}, PixelKind::Yuy2, {PhotoFrame(args["in"].as<std::string>())}, {}});
  return 0;
}

// Copies the parsed options into EstimateEvalOptions, checking ranges on the way. The subcarrier
// test is a negated range, so a NaN share fails it too. A JPEG quality of 0 turns the JPEG path
// off, and --shown must parse as at least 2x2. The table goes to stdout.
int EstimateEval(int argc, char** argv) {
  cxxopts::Options options("tevlab estimate-eval",
                           "Random channels (one to three echoes, both signs, smear, noise, gain control) on the test "
                           "card and on the photographs given, estimated blind, against settings fitted to the known "
                           "channel; prints the table by class.");
  options.add_options()("cases", "cases per class", cxxopts::value<int>()->default_value("12"))(
      "seed", "random seed", cxxopts::value<unsigned>()->default_value("1"))(
      "png", "estimate from the luma of RGB frames (as from a PNG) instead of the YUY2 luma")(
      "pan", "interlace each picture, its second field panned this many pixels (a camera moving between "
      "the fields)", cxxopts::value<int>()->default_value("0"))(
      "subcarrier", "add this share (0..1) of the chroma to the luma on the PAL colour subcarrier, as a "
      "composite decoder leaves it, after the channel", cxxopts::value<double>()->default_value("0"))(
      "jpeg", "estimate from the luma of a JPEG of each frame at this quality (1..100; 0: none), as a snapshot saved so",
      cxxopts::value<int>()->default_value("0"))(
      "shown", "estimate from each frame enlarged to WIDTHxHEIGHT (linear), as a snapshot of the screen shows it "
      "and as tev estimate reads such a picture", cxxopts::value<std::string>()->default_value(""))(
      "verbose", "one line per case")("model-room",
                                        "give the fit the room its channel model needs for every picture, not the "
                                        "room traded on the picture as the estimator trades it")("trace", "the estimator's candidates, on stderr")("class", "run only this class", cxxopts::value<std::string>()->default_value(""))("photos", "photographs (any size; scaled to 720x576)",
                                      cxxopts::value<std::vector<std::string>>());
  options.parse_positional({"photos"});
  auto args = Parse(options, argc, argv);
  EstimateEvalOptions eval;
  if (args.count("photos")) eval.photos = args["photos"].as<std::vector<std::string>>();
  eval.cases_per_class = args["cases"].as<int>();
  eval.seed = args["seed"].as<unsigned>();
  eval.png_input = args.count("png") > 0;
  eval.pan = args["pan"].as<int>();
  if (std::abs(eval.pan) > 100) throw std::invalid_argument("--pan must be -100..100");
  eval.subcarrier = args["subcarrier"].as<double>();
  if (!(eval.subcarrier >= 0 && eval.subcarrier <= 1)) throw std::invalid_argument("--subcarrier must be 0..1");
  eval.jpeg_quality = args["jpeg"].as<int>();
  if (eval.jpeg_quality < 0 || eval.jpeg_quality > 100) throw std::invalid_argument("--jpeg must be 1..100 (0: no JPEG)");
  if (const std::string shown = args["shown"].as<std::string>(); !shown.empty()) {
    const media::FrameSize size = media::ParseFrameSize(shown);
    if (size.width < 2 || size.height < 2) throw std::invalid_argument("--shown must be at least 2x2");
    eval.shown_width = size.width;
    eval.shown_height = size.height;
  }
  eval.verbose = args.count("verbose") > 0;
  eval.model_room = args.count("model-room") > 0;
  eval.only_class = args["class"].as<std::string>();
  eval.trace = args.count("trace") > 0;
  if (eval.cases_per_class < 1 || eval.cases_per_class > 1000) throw std::invalid_argument("--cases must be 1..1000");
  std::fputs(RunEstimateEval(eval).c_str(), stdout);
  return 0;
}

// With no command the usage goes to stderr and the exit code is 2; --help or -h prints it to
// stdout and returns 0. Each command gets argv shifted by one, so its parser sees the command name
// where the program name was.
int Run(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  if (command == "card") return Card(argc - 1, argv + 1);
  if (command == "ghost") return Ghost(argc - 1, argv + 1);
  if (command == "settings") return Settings(argc - 1, argv + 1);
  if (command == "preview") return Preview(argc - 1, argv + 1);
  if (command == "measure") return Measure(argc - 1, argv + 1);
  if (command == "compare") return Compare(argc - 1, argv + 1);
  if (command == "photo") return Photo(argc - 1, argv + 1);
  if (command == "estimate-eval") return EstimateEval(argc - 1, argv + 1);
  std::fprintf(stderr, "tevlab: unknown command '%s'\n%s", command.c_str(), kUsage);
  return 2;
}

}  // namespace
}  // namespace tev::demo

// Any std::exception from a command, from bad options or a failing file alike, ends here as one
// line on stderr and exit code 1.
int main(int argc, char** argv) {
  try {
    return tev::demo::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tevlab: %s\n", error.what());
    return 1;
  }
}
