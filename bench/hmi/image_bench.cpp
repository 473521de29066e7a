// Pictures on panels, each next to a baseline measured in the same run:
//  - loading a panel of 1,000 image objects that show ten BMP files (bench_images, tools/projgen scenes):
//    reading the object stream, which loads each object's file, against reading the bytes of the same
//    1,000 files;
//  - repainting that panel at 800 x 480 (frames per second) against cairo painting the same pictures at
//    the same places from ten image surfaces (the setup checks that both pictures are equal); the images
//    convert their pictures once, at the first draw, and the counter sections/frame shows that the
//    frames make none anew;
//  - decoding a JPEG of 1600 x 1200 pixels into an image object against djpeg decoding the same file
//    (a process started per run, writing to /dev/null; the file is made with cjpeg at the start).
//
// The panel and its pictures are made at build time in <build>/projgen/scenes (target hmi_render_scenes);
// QZ_IMAGE_PANEL names another panel file (its pictures beside it, in Pictures/).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/hmi/scene_bench_support.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/image_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/render_scene.h"
#include "platform/fs/file.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 800;
constexpr int kHeight = 480;

fs::path PanelFile() {
  if (const char* named = std::getenv("QZ_IMAGE_PANEL")) return named;
  return platform::executableFolder() / ".." / "projgen" / "scenes" / "bench_images.bin";
}

// The panel's images: where each stands and the host path of its file.
struct Placed {
  int x, y;
  fs::path file;
};

struct Panel {
  std::unique_ptr<hmi::CGroupObject> root;
  std::vector<Placed> images;
  std::string error;
};

hmi::SceneObjects ReadPanel(const fs::path& file) {
  bench::StartSceneGuiOnce();
  platform::setPanelRoot(file.parent_path());
  hmi::ReadProjectFolder(u"\\");
  return hmi::ReadSceneObjects(u"\\" + platform::fromUtf8(file.filename().string()), hmi::kEncodingAnsi);
}

Panel& ImagePanel() {
  static Panel panel = [] {
    Panel p;
    const fs::path file = PanelFile();
    if (!fs::exists(file)) {
      p.error = "no panel file " + file.string() + " (build the target hmi_render_scenes)";
      return p;
    }
    hmi::SceneObjects scene = ReadPanel(file);
    if (!scene.error.empty()) {
      p.error = scene.error;
      return p;
    }
    for (int32_t i = 0; i < scene.root->GetCount(); ++i) {
      const auto* image = dynamic_cast<const hmi::CImageObject*>(scene.root->GetAt(i));
      if (image == nullptr || image->IsMissing() != 0) {
        p.error = "object " + std::to_string(i + 1) + " is not an image whose file loaded";
        return p;
      }
      std::u16string name = image->GetFileName();
      for (char16_t& c : name) c = c == u'\\' ? u'/' : c;
      p.images.push_back({image->GetLeft(), image->GetTop(), file.parent_path() / platform::toUtf8(name)});
    }
    p.root = std::move(scene.root);
    return p;
  }();
  return panel;
}

void BM_Load_ImagePanel(benchmark::State& state) {
  Panel& panel = ImagePanel();
  if (!panel.error.empty()) return state.SkipWithError(panel.error.c_str());
  for (auto _ : state) {
    hmi::SceneObjects scene = ReadPanel(PanelFile());
    benchmark::DoNotOptimize(scene.root.get());
  }
  state.counters["images"] = double(panel.images.size());
}

void BM_Load_FileBytes(benchmark::State& state) {
  Panel& panel = ImagePanel();
  if (!panel.error.empty()) return state.SkipWithError(panel.error.c_str());
  std::vector<char> buffer;
  for (auto _ : state) {
    size_t total = 0;
    for (const Placed& p : panel.images) {
      std::ifstream in(p.file, std::ios::binary);
      buffer.assign(std::istreambuf_iterator<char>(in), {});
      total += buffer.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["files"] = double(panel.images.size());
}

// cairo's frame: white, then each picture at its place.
struct CairoFrame {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  std::vector<cairo_surface_t*> pictures;  // one per placed image (shared among equal files)
  std::vector<std::pair<fs::path, cairo_surface_t*>> loaded;

  explicit CairoFrame(const Panel& panel) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (const Placed& p : panel.images) {
      cairo_surface_t* found = nullptr;
      for (auto& [file, s] : loaded)
        if (file == p.file) found = s;
      if (found == nullptr) {
        platform::BitmapPtr bitmap = platform::loadImageFile(p.file);
        found = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap->width(), bitmap->height());
        uint8_t* data = cairo_image_surface_get_data(found);
        const int stride = cairo_image_surface_get_stride(found);
        for (int y = 0; y < bitmap->height(); ++y)
          for (int x = 0; x < bitmap->width(); ++x) {
            const platform::ColorRef c = bitmap->pixel(x, y);
            const uint32_t v = uint32_t(platform::redOf(c)) << 16 | uint32_t(platform::greenOf(c)) << 8 |
                               uint32_t(platform::blueOf(c));
            std::memcpy(data + size_t(y) * size_t(stride) + size_t(x) * 4, &v, 4);
          }
        cairo_surface_mark_dirty(found);
        loaded.emplace_back(p.file, found);
      }
      pictures.push_back(found);
    }
  }
  ~CairoFrame() {
    for (auto& entry : loaded) cairo_surface_destroy(entry.second);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void Paint(const Panel& panel) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (size_t i = 0; i < panel.images.size(); ++i) {
      const int x = panel.images[i].x, y = panel.images[i].y;
      cairo_set_source_surface(cr, pictures[i], x, y);
      cairo_rectangle(cr, x, y, cairo_image_surface_get_width(pictures[i]), cairo_image_surface_get_height(pictures[i]));
      cairo_fill(cr);
    }
    cairo_surface_flush(surface);
  }
  platform::ColorRef Pixel(int x, int y) const {
    const uint8_t* row = cairo_image_surface_get_data(surface) + size_t(y) * size_t(cairo_image_surface_get_stride(surface));
    uint32_t v = 0;
    std::memcpy(&v, row + size_t(x) * 4, 4);
    return platform::rgb(int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF);
  }
};

hmi::SceneOptions Options() {
  hmi::SceneOptions options;
  options.width = kWidth;
  options.height = kHeight;
  return options;
}

// The DIB sections the panel's images made so far.
uint64_t SectionsMade(const Panel& panel) {
  uint64_t made = 0;
  for (int32_t i = 0; i < panel.root->GetCount(); ++i)
    made += static_cast<const hmi::CImageObject*>(panel.root->GetAt(i))->BitmapsMade();
  return made;
}

void BM_Repaint_Images(benchmark::State& state) {
  Panel& panel = ImagePanel();
  if (!panel.error.empty()) return state.SkipWithError(panel.error.c_str());
  hmi::SceneCanvas canvas = hmi::MakeSceneCanvas(Options());
  hmi::DrawScene(*panel.root, canvas);
  CairoFrame cairo(panel);
  cairo.Paint(panel);
  int differ = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) differ += canvas.bitmap->pixel(x, y) != cairo.Pixel(x, y);
  if (differ != 0) {
    static std::string message;
    message = std::to_string(differ) + " pixels of the images' picture differ from cairo's";
    return state.SkipWithError(message.c_str());
  }
  const uint64_t madeBefore = SectionsMade(panel);
  for (auto _ : state) {
    hmi::ClearSceneCanvas(canvas, Options());
    hmi::DrawScene(*panel.root, canvas);
    benchmark::DoNotOptimize(canvas.bitmap->bits());
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // The pictures are converted once: no frame makes a section anew.
  state.counters["sections/frame"] =
      double(SectionsMade(panel) - madeBefore) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void BM_Repaint_CairoPictures(benchmark::State& state) {
  Panel& panel = ImagePanel();
  if (!panel.error.empty()) return state.SkipWithError(panel.error.c_str());
  CairoFrame cairo(panel);
  for (auto _ : state) {
    cairo.Paint(panel);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(cairo.surface));
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A 1600 x 1200 JPEG of smooth colours, made once with cjpeg in a scratch panel root.
const fs::path& JpegFile() {
  static const fs::path file = [] {
    const fs::path dir = fs::temp_directory_path() / ("qz-image-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto bitmap = platform::Bitmap::createDib(1600, 1200, 24);
    for (int y = 0; y < 1200; ++y) {
      uint8_t* row = bitmap->bits() + size_t(y) * size_t(bitmap->stride());
      for (int x = 0; x < 1600; ++x) {
        row[3 * x] = uint8_t(x / 7);
        row[3 * x + 1] = uint8_t(y / 5);
        row[3 * x + 2] = uint8_t((x + y) / 11);
      }
    }
    const std::vector<uint8_t> bmp = platform::encodeBmp(platform::dibFromBitmap(*bitmap));
    std::ofstream(dir / "source.bmp", std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()),
                                                               std::streamsize(bmp.size()));
    const std::string command = "cjpeg -quality 90 -outfile '" + (dir / "photo.jpg").string() + "' '" +
                                (dir / "source.bmp").string() + "'";
    if (std::system(command.c_str()) != 0) return fs::path();
    return dir / "photo.jpg";
  }();
  return file;
}

void BM_Jpeg_ImageObject(benchmark::State& state) {
  const fs::path& file = JpegFile();
  if (file.empty()) return state.SkipWithError("cjpeg could not make the JPEG file");
  bench::StartSceneGuiOnce();
  platform::setPanelRoot(file.parent_path());
  hmi::CImageObject image(0, 0, 1, 1, 1);
  for (auto _ : state) {
    if (image.LoadImageFile(u"\\photo.jpg", nullptr) != 1) return state.SkipWithError("the JPEG did not load");
  }
  state.counters["pixels"] = double(image.GetPictureWidth()) * double(image.GetPictureHeight());
}

void BM_Jpeg_Djpeg(benchmark::State& state) {
  const fs::path& file = JpegFile();
  if (file.empty()) return state.SkipWithError("cjpeg could not make the JPEG file");
  const std::string command = "djpeg -bmp -outfile /dev/null '" + file.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("djpeg failed");
  }
}

BENCHMARK(BM_Load_ImagePanel)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_FileBytes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint_Images)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint_CairoPictures)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_ImageObject)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_Djpeg)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter reporter(
      {{"BM_Load_ImagePanel/real_time", "BM_Load_FileBytes/real_time",
        "(1,000 image objects of ten BMP files, against reading the files' bytes)"},
       {"BM_Repaint_Images/real_time", "BM_Repaint_CairoPictures/real_time",
        "(the same picture at 800 x 480)"},
       {"BM_Jpeg_ImageObject/real_time", "BM_Jpeg_Djpeg/real_time",
        "(1600 x 1200 pixels; djpeg's time includes starting its process)"}},
      bench::PairRatioReporter::Clock::kReal);
  const int code = bench::RunWithRatios(argc, argv, reporter);
  if (!JpegFile().empty()) fs::remove_all(JpegFile().parent_path());
  return code;
}
