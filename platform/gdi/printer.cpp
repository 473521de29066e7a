/*
 * Turns drawing into PDF files in a spool folder and hands them to a print command if a queue is
 * set. Settings come from environment values or the caller and fix the page size in pixels. A job
 * runs startDoc, then startPage and endPage for each page, then endDoc or abortDoc. Drawing goes
 * into a white bitmap held by the core; emitPage places it in the PDF over the page's recorded
 * texts. The document grows under a ".part" name and takes its final name when complete, so a
 * failed or aborted job leaves no finished file.
 */
#include "platform/gdi/printer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gdi/dc_core.h"
#include "platform/panel/panel_root.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"

// Passed to the print command, which thus inherits this process's environment.
extern char** environ;

namespace platform {

using gdi_detail::DcCore;

namespace {

// Raised before use, so job numbers start at 1 and never collide with the -1 of a failure.
std::atomic<int> g_jobNumber{0};
std::atomic<int> g_fileNumber{0};

// Thirty seconds in nanoseconds. The timeout message in runPrintCommand spells the figure out and
// must change with it.
constexpr uint64_t kPrintCommandTimeoutNs = 30'000'000'000ull;

// Sizes are in millimetres, upright. Names are lower case because the setting is lowered before
// the comparison.
struct Paper {
  const char* name;
  double width, height;
};
const Paper kPapers[] = {
    {"a3", 297, 420}, {"a4", 210, 297}, {"a5", 148, 210}, {"letter", 215.9, 279.4}, {"legal", 215.9, 355.6}};

// Accepts the text only if strtod uses all of it, so "12mm" fails, as do overflow, "inf" and
// "nan". out may be overwritten even when the result is false.
bool parseNumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return errno == 0 && end && *end == 0 && std::isfinite(out);
}

// Destinations as lp takes them: letters, digits and _ . - @ :, not
// starting with '-' (which lp would read as an option).
bool validQueueName(const std::string& q) {
  if (q.empty() || q[0] == '-' || q.size() > 127) return false;
  for (char c : q) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-' || c == '@' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// A file-name part made from a document name: letters, digits, blank, _ . -
// kept, everything else '_'; at most 60 bytes; no leading dot.
std::string safeFilePart(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) {
    // Each UTF-16 unit adds exactly one byte, so this also limits bytes; a character outside the
    // basic plane becomes two underscores.
    if (out.size() >= 60) break;
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                    c == u' ' || c == u'_' || c == u'-' || c == u'.';
    out.push_back(ok ? char(c) : '_');
  }
  while (!out.empty() && (out[0] == '.' || out[0] == ' ')) out.erase(0, 1);
  return out.empty() ? "document" : out;
}

// Cairo calls this with each piece of the PDF. A short write puts the surface into an error state,
// which emitPage or closeDocument later finds in the status.
cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

// Runs the print command without a shell; returns "" on success, else why not.
std::string runPrintCommand(const std::string& command, const std::vector<std::string>& args) {
  // The pointers borrow from command and args, which both outlive the spawn. The command is one
  // program name, not a command line: blanks in it do not separate arguments.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets /dev/null for input, output and errors, so it can neither wait for typing nor
  // write into this process's output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, command.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so rc and not errno is the one to report.
  if (rc != 0) return "cannot start print command \"" + command + "\": " + std::strerror(rc);
  Clock& clk = clock();
  // Monotonic time, so setting the wall clock neither shortens nor stretches the wait.
  const uint64_t deadline = clk.monotonicNs() + kPrintCommandTimeoutNs;
  for (;;) {
    int status = 0;
    // Polls without blocking so that the deadline can be checked; the caller still waits here
    // until the command ends or time runs out.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
      if (WIFEXITED(status))
        return "print command \"" + command + "\" exited with status " + std::to_string(WEXITSTATUS(status));
      return "print command \"" + command + "\" ended by signal " + std::to_string(WTERMSIG(status));
    }
    // An interrupted wait is no failure; the loop simply asks again.
    if (r < 0 && errno != EINTR)
      return std::string("waiting for the print command failed: ") + std::strerror(errno);
    // After the kill a blocking wait collects the child, which would otherwise remain as a zombie.
    if (clk.monotonicNs() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return "print command \"" + command + "\" did not finish within 30 s";
    }
    // Ten milliseconds between polls.
    clk.sleepNs(10'000'000);
  }
}

}  // namespace

bool printerSettingsFromEnvironment(PrinterSettings& out, std::string* error) {
  return printerSettingsFromValues([](const char* name) -> const char* { return std::getenv(name); }, out, error);
}

std::filesystem::path spoolFolderOf(const PrinterSettings& settings) {
  return settings.spoolFolder.empty() ? panelRoot() / "Spool" : settings.spoolFolder;
}

// Tests by really creating a file, which also catches cases that permission bits do not show, such
// as a read-only file system. The folder itself is created if needed and stays.
bool spoolFolderWritable(const PrinterSettings& settings, std::string* error) {
  const std::filesystem::path folder = spoolFolderOf(settings);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (error) *error = folder.string() + ": cannot create the spool folder: " + ec.message();
    return false;
  }
  const std::filesystem::path probe = folder / (".probe" + std::to_string(::getpid()));
  // O_EXCL makes the call fail rather than open a file that already has this name, so the removal
  // below only hits the probe made here.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = folder.string() + ": the spool folder cannot be written: " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  std::filesystem::remove(probe, ec);
  return true;
}

// Takes the lookup as a function, so values can come from somewhere other than the environment.
// Everything is gathered in s and moved to out at the end: on false, out is unchanged and error
// names the offending variable.
bool printerSettingsFromValues(const std::function<const char*(const char*)>& value, PrinterSettings& out,
                               std::string* error) {
  PrinterSettings s;
  auto bad = [&](const char* name, const std::string& value, const std::string& expected) {
    if (error) *error = std::string(name) + "=\"" + value + "\" is not understood: expected " + expected;
    return false;
  };
  // Unset and empty mean the same for all these variables: the default stays.
  if (const char* v = value("QZ_PRINTER"); v && *v) {
    if (!validQueueName(v)) return bad("QZ_PRINTER", v, "a printer name of letters, digits and _ . - @ :");
    s.queue = v;
  }
  if (const char* v = value("QZ_PRINT_PAPER"); v && *v) {
    const std::string text = toLowerAscii(v);
    bool found = false;
    for (const auto& p : kPapers)
      if (text == p.name) {
        s.paperWidthMm = p.width;
        s.paperHeightMm = p.height;
        found = true;
      }
    if (!found) {
      // The text is already lower case, so "210X297" splits here as well, into 210 and 297.
      // Without an x it can only have been an unknown paper name.
      const auto x = text.find('x');
      double w = 0, h = 0;
      if (x == std::string::npos || !parseNumber(text.substr(0, x), w) ||
          !parseNumber(text.substr(x + 1), h) || w < 20 || h < 20 || w > 2000 || h > 2000)
        return bad("QZ_PRINT_PAPER", v,
                   "A3, A4, A5, Letter, Legal or WIDTHxHEIGHT in millimetres (20..2000)");
      s.paperWidthMm = w;
      s.paperHeightMm = h;
    }
  }
  if (const char* v = value("QZ_PRINT_DPI"); v && *v) {
    double dpi = 0;
    // The value is parsed as a double and then required to be whole: "3e2" passes as 300, "300.5"
    // does not.
    if (!parseNumber(v, dpi) || dpi < 72 || dpi > 1200 || dpi != std::floor(dpi))
      return bad("QZ_PRINT_DPI", v, "a whole number from 72 to 1200");
    s.dpi = int(dpi);
  }
  if (const char* v = value("QZ_PRINT_MARGIN_MM"); v && *v) {
    double m = 0;
    if (!parseNumber(v, m) || m < 0 || m > 50)
      return bad("QZ_PRINT_MARGIN_MM", v, "millimetres from 0 to 50");
    s.marginMm = m;
  }
  if (const char* v = value("QZ_PRINT_COMMAND"); v && *v) s.printCommand = v;
  out = std::move(s);
  return true;
}

PrinterDeviceContext::PrinterDeviceContext(std::unique_ptr<DcCore> core, const PrinterSettings& settings)
    : DeviceContext(std::move(core)), settings_(settings) {}

std::unique_ptr<PrinterDeviceContext> PrinterDeviceContext::create(std::string* error) {
  PrinterSettings s;
  if (!printerSettingsFromEnvironment(s, error)) return nullptr;
  return create(s, error);
}

// Checks the ranges again, because settings passed in directly have not been through the parser.
// Any failure returns null with the reason in error.
std::unique_ptr<PrinterDeviceContext> PrinterDeviceContext::create(const PrinterSettings& settings,
                                                                   std::string* error) {
  auto bad = [&](const std::string& why) {
    if (error) *error = "printer settings: " + why;
    return nullptr;
  };
  if (settings.dpi < 72 || settings.dpi > 1200)
    return bad("resolution " + std::to_string(settings.dpi) + " dpi");
  // Written as a negated "in range" so that NaN, for which each comparison is false, is refused
  // too.
  if (!(settings.paperWidthMm >= 20 && settings.paperWidthMm <= 2000 && settings.paperHeightMm >= 20 &&
        settings.paperHeightMm <= 2000))
    return bad("paper size");
  if (!(settings.marginMm >= 0 && settings.marginMm <= 50)) return bad("margin");
  if (!settings.queue.empty() && !validQueueName(settings.queue))
    return bad("printer name \"" + settings.queue + "\"");
  auto core = std::make_unique<DcCore>(Kind::Printer);
  auto& caps = core->caps;
  // An inch is 25.4 mm. A4 at 300 dpi becomes 2480 x 3508 pixels; a 5 mm margin is 59 pixels,
  // which leaves a printable width of 2480 - 118 = 2362.
  const double pixelsPerMm = settings.dpi / 25.4;
  caps.technology = 2;
  caps.dpiX = caps.dpiY = settings.dpi;
  caps.physicalWidth = int(std::lround(settings.paperWidthMm * pixelsPerMm));
  caps.physicalHeight = int(std::lround(settings.paperHeightMm * pixelsPerMm));
  caps.offsetX = caps.offsetY = int(std::lround(settings.marginMm * pixelsPerMm));
  caps.horzRes = caps.physicalWidth - 2 * caps.offsetX;
  caps.vertRes = caps.physicalHeight - 2 * caps.offsetY;
  caps.bitsPixel = 32;
  // Margins can use up a small page: 20 mm at 72 dpi is 57 pixels, and two 50 mm margins take 284.
  // The test for at least 1 comes first, so the size product is never made from negative numbers.
  if (caps.horzRes < 1 || caps.vertRes < 1 || caps.horzRes > Bitmap::kMaxSide ||
      caps.vertRes > Bitmap::kMaxSide || size_t(caps.horzRes) * size_t(caps.vertRes) * 4 > Bitmap::kMaxBytes)
    return bad("page of " + std::to_string(caps.horzRes) + " x " + std::to_string(caps.vertRes) + " pixels");
  return std::unique_ptr<PrinterDeviceContext>(new PrinterDeviceContext(std::move(core), settings));
}

// The texts drawn on the open page: written into the document under the page's picture, so that the
// document's text can be searched and extracted while the page shows exactly what was drawn.
struct PrinterDeviceContext::TextLayer {
  // The core appends through a pointer to this vector while a page is open; see startPage.
  std::vector<gdi_detail::PrintedText> texts;
};

PrinterDeviceContext::~PrinterDeviceContext() {
  // A document still open here was never ended, so its partial file is removed.
  if (pdf_) closeDocument(false);
  // The members of this class go before the base that holds the core, so the core must not keep a
  // pointer to the texts.
  core().textLayer = nullptr;
}

// Changes only the reported depth and the output: the page bitmap stays at 32 bits, and emitPage
// turns it grey.
void PrinterDeviceContext::setMonochrome(bool monochrome) {
  monochrome_ = monochrome;
  core().caps.bitsPixel = monochrome ? 1 : 32;
}

bool PrinterDeviceContext::documentOpen() const { return pdf_ != nullptr; }
bool PrinterDeviceContext::pageOpen() const { return core().page != nullptr; }

// Returns -1 so that callers can record the reason and leave in one statement.
int PrinterDeviceContext::fail(const std::string& why) {
  lastError_ = why;
  return -1;
}

// Returns a positive job number, or -1 with the reason in lastError_. The members are set only
// after everything has succeeded, so a failure leaves no document open.
int PrinterDeviceContext::startDoc(std::u16string_view name) {
  if (pdf_) return fail("a document is already open");
  std::filesystem::path folder = spoolFolderOf(settings_);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(folder.string() + ": cannot create the spool folder: " + ec.message());
  const std::string part = safeFilePart(name);
  std::FILE* f = nullptr;
  std::filesystem::path path, partPath;
  for (int attempt = 0; attempt < 100 && !f; ++attempt) {
    path = folder /
           ("job" + std::to_string(::getpid()) + "-" + std::to_string(++g_fileNumber) + "-" + part + ".pdf");
    // The final name is checked as well as the partial one, because the rename at the end would
    // replace an existing file.
    if (std::filesystem::exists(path, ec)) continue;
    partPath = path;
    partPath += ".part";
    // The x asks for exclusive creation: if another process has just taken the name, fopen fails
    // with EEXIST and the next number is tried.
    f = std::fopen(partPath.c_str(), "wbx");
    if (!f && errno != EEXIST) return fail(partPath.string() + ": cannot create: " + std::strerror(errno));
  }
  if (!f) return fail(folder.string() + ": no free file name for the document");
  const auto& caps = core().caps;
  // PDF sizes are in points, 72 to the inch. At 300 dpi a pixel is 0.24 points, so 2480 pixels
  // make 595.2.
  const double points = 72.0 / settings_.dpi;
  cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(writeToFile, f, caps.physicalWidth * points,
                                                             caps.physicalHeight * points);
  if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) {
    const std::string why = cairo_status_to_string(cairo_surface_status(pdf));
    // The surface writes through f, so it goes before the file is closed.
    cairo_surface_destroy(pdf);
    std::fclose(f);
    std::filesystem::remove(partPath, ec);
    return fail(path.string() + ": " + why);
  }
  title_ = toUtf8(name);
  cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_TITLE, title_.c_str());
  pdf_ = pdf;
  file_ = f;
  path_ = path;
  partPath_ = partPath;
  pages_ = 0;
  lastError_.clear();
  return ++g_jobNumber;
}

int PrinterDeviceContext::startPage() {
  if (!pdf_) return fail("no document is open");
  if (core().page) return fail("a page is already open");
  const auto& caps = core().caps;
  // Only the printable area gets a bitmap; the margins are added when the page is placed in the
  // PDF.
  BitmapPtr page = Bitmap::create(caps.horzRes, caps.vertRes, 32);
  if (!page)
    return fail("no memory for a page of " + std::to_string(caps.horzRes) + " x " +
                std::to_string(caps.vertRes));
  // All bytes 0xFF make white paper; without this, undrawn parts would not be sure to print white.
  std::memset(page->bits(), 0xFF, page->bitsSize());
  core().page = std::move(page);
  if (!textLayer_) textLayer_ = std::make_unique<TextLayer>();
  textLayer_->texts.clear();
  // From here until emitPage the core has a place to record the drawn texts.
  core().textLayer = &textLayer_->texts;
  core().invalidateClip();
  return 1;
}

// Callers have checked that a document and a page are open. The page is taken out of the core
// first, so it counts as closed even if writing it fails.
bool PrinterDeviceContext::emitPage() {
  BitmapPtr page = std::move(core().page);
  core().invalidateClip();
  if (monochrome_) {
    for (size_t i = 0; i + 3 < page->bitsSize(); i += 4) {
      uint8_t* p = page->bits() + i;
      // The weights 29, 150 and 77 for blue, green and red add up to 256, so white stays 255, and
      // 128 rounds. Pure red gives (255 * 77 + 128) >> 8 = 77.
      const uint8_t grey = uint8_t((p[0] * 29u + p[1] * 150u + p[2] * 77u + 128u) >> 8);
      p[0] = p[1] = p[2] = grey;
    }
  }
  // The image borrows the bitmap's bytes instead of copying them, so page has to live until the
  // image is destroyed below.
  cairo_surface_t* image = cairo_image_surface_create_for_data(page->bits(), CAIRO_FORMAT_RGB24,
                                                               page->width(), page->height(), page->stride());
  cairo_t* cr = cairo_create(pdf_);
  const auto& caps = core().caps;
  // From here on, coordinates are device pixels of the whole sheet, margins included.
  cairo_scale(cr, 72.0 / settings_.dpi, 72.0 / settings_.dpi);
  // Texts go first, and the opaque picture then covers them, leaving them searchable but
  // invisible.
  if (textLayer_) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const gdi_detail::PrintedText& t : textLayer_->texts) {
      cairo_save(cr);
      cairo_select_font_face(cr, t.family.empty() ? "sans-serif" : t.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                             CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, t.em > 0 ? t.em : 12);
      // Text positions are relative to the printable area, so the margins are added, as for the
      // picture.
      cairo_move_to(cr, caps.offsetX + t.x, caps.offsetY + t.y);
      // Cairo turns clockwise for positive angles when y points down; the recorded angle counts
      // the other way.
      if (t.angle != 0) cairo_rotate(cr, -t.angle);
      cairo_show_text(cr, toUtf8(t.text).c_str());
      cairo_restore(cr);
    }
    textLayer_->texts.clear();
  }
  core().textLayer = nullptr;
  cairo_set_source_surface(cr, image, caps.offsetX, caps.offsetY);
  // Keeps pixel edges sharp instead of blending neighbours if a viewer or the output scales the
  // picture.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_show_page(cr);
  // A cairo context keeps its first error and ignores later calls, so one check covers all the
  // drawing above.
  const cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(image);
  if (st != CAIRO_STATUS_SUCCESS) {
    lastError_ = path_.string() + ": " + cairo_status_to_string(st);
    return false;
  }
  ++pages_;
  return true;
}

int PrinterDeviceContext::endPage() {
  if (!pdf_ || !core().page) return fail("no page is open");
  return emitPage() ? 1 : -1;
}

// Ends the document; keep says whether the file should survive. There is no return value: with
// keep set, failures show only in lastError_, which the caller must have cleared beforehand.
void PrinterDeviceContext::closeDocument(bool keep) {
  core().page.reset();
  core().invalidateClip();
  // Finishing writes the rest of the PDF through writeToFile, so file_ must still be open, and the
  // status means something only afterwards.
  cairo_surface_finish(pdf_);
  const cairo_status_t st = cairo_surface_status(pdf_);
  cairo_surface_destroy(pdf_);
  pdf_ = nullptr;
  // fclose flushes the last buffered bytes, so a full disk may show up only here.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (keep && (st != CAIRO_STATUS_SUCCESS || !closed)) {
    lastError_ =
        path_.string() + ": " +
        (st != CAIRO_STATUS_SUCCESS ? std::string(cairo_status_to_string(st)) : std::string("write error"));
    keep = false;
  }
  std::error_code ec;
  if (keep) {
    // Complete: the document takes its name.
    std::filesystem::rename(partPath_, path_, ec);
    if (ec) {
      lastError_ = path_.string() + ": the finished document cannot take its name: " + ec.message();
      keep = false;
    }
  }
  // Also reached when writing or renaming failed, so no partial file is left behind.
  if (!keep) std::filesystem::remove(partPath_, ec);
}

int PrinterDeviceContext::endDoc() {
  if (!pdf_) return fail("no document is open");
  bool ok = true;
  // A page left open is written as if endPage had been called.
  if (core().page) ok = emitPage();
  if (!ok) {
    const std::string why = lastError_;
    closeDocument(false);
    return fail(why);
  }
  // closeDocument reports through lastError_, so an old message would be taken for a new failure
  // below.
  lastError_.clear();
  if (pages_ == 0) {
    // Nothing to print: no file, no job (a PDF of no pages would print a blank sheet).
    closeDocument(false);
    return 1;
  }
  closeDocument(true);
  if (!lastError_.empty()) return -1;
  // Without a queue the finished PDF in the spool folder is the result.
  if (!settings_.queue.empty()) {
    // Queue, title and path are separate arguments and no shell is involved, so blanks or quotes
    // in the title need no escaping. The PDF stays in the folder after success too.
    const std::string why =
        runPrintCommand(settings_.printCommand,
                        {"-d", settings_.queue, "-t", title_.empty() ? "document" : title_, path_.string()});
    if (!why.empty()) return fail(why + " (the document stays in " + path_.string() + ")");
  }
  return 1;
}

// Drops an open page and the partial file; pages already written are lost with it.
int PrinterDeviceContext::abortDoc() {
  if (!pdf_) return fail("no document is open");
  closeDocument(false);
  return 1;
}

}  // namespace platform
