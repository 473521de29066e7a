// Printing: a printer context draws pages that become a PDF document in the
// spool folder (panel root / "Spool"), one file per document. The document
// goes to a print queue through `lp` only when a printer is named in the
// settings.
//
// Settings (environment):
//   QZ_PRINTER          lp destination; unset or empty: documents stay in the spool folder
//   QZ_PRINT_PAPER      A3, A4 (default), A5, Letter, Legal, or WIDTHxHEIGHT in millimetres
//   QZ_PRINT_DPI        resolution of the page in pixels per inch, 72..1200 (default 300)
//   QZ_PRINT_MARGIN_MM  unprintable border on every side, 0..50 (default 5)
//   QZ_PRINT_COMMAND    the program that queues a document (default "lp")
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gdi/device_context.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

struct PrinterSettings {
  std::string queue;
  double paperWidthMm = 210;
  double paperHeightMm = 297;
  int dpi = 300;
  double marginMm = 5;
  std::string printCommand = "lp";
  // Empty: panelRoot() / "Spool".
  std::filesystem::path spoolFolder;
};

// Reads the settings from the environment. False, with the variable and its
// value named in `error`, when a value is not understood.
bool printerSettingsFromEnvironment(PrinterSettings& out, std::string* error = nullptr);
// The same from named values (`value` answers a setting's name with its text, null when unset).
bool printerSettingsFromValues(const std::function<const char*(const char*)>& value, PrinterSettings& out,
                               std::string* error = nullptr);
// The folder the documents of these settings are written to.
std::filesystem::path spoolFolderOf(const PrinterSettings& settings);
// True when the spool folder exists or can be made and a file can be created in it.
bool spoolFolderWritable(const PrinterSettings& settings, std::string* error = nullptr);

// Device capabilities of a printer context: HorzRes and VertRes are the
// printable area (device point (0, 0) is its top left corner), PhysicalWidth
// and PhysicalHeight the whole sheet, PhysicalOffsetX/Y the margin, all in
// pixels of the settings' resolution; LogPixelsX/Y that resolution.
class PrinterDeviceContext final : public DeviceContext {
 public:
  // Null, with the reason, when the settings are bad.
  static std::unique_ptr<PrinterDeviceContext> create(const PrinterSettings& settings,
                                                      std::string* error = nullptr);
  // With the settings from the environment.
  static std::unique_ptr<PrinterDeviceContext> create(std::string* error = nullptr);
  // An open document is abandoned (its file removed).
  ~PrinterDeviceContext() override;

  // Pages print in shades of grey (and the context reports 1 bit per pixel).
  void setMonochrome(bool monochrome);

  // Opens a document; returns its job number (> 0), or -1.
  int startDoc(std::u16string_view name);
  // Opens a white page; > 0, or -1 without an open document.
  int startPage();
  // Adds the page to the document; > 0, or -1.
  int endPage();
  // Closes the document (ending an open page first) and, with a printer
  // named, hands it to the print command. > 0, or -1 (the file stays in the
  // spool folder). A document without pages leaves no file and no job.
  int endDoc();
  // Drops the document and its file.
  int abortDoc();

  bool documentOpen() const;
  bool pageOpen() const;
  // The PDF file of the open or the last document. While the document is open it is written under this
  // name with ".part" added, and takes this name only when complete (a watcher of the spool folder never
  // sees part of a document).
  const std::filesystem::path& documentPath() const { return path_; }
  // Why the last call failed.
  const std::string& lastError() const { return lastError_; }

 private:
  PrinterDeviceContext(std::unique_ptr<gdi_detail::DcCore> core, const PrinterSettings& settings);
  int fail(const std::string& why);
  bool emitPage();
  void closeDocument(bool keep);

  struct TextLayer;

  PrinterSettings settings_;
  std::unique_ptr<TextLayer> textLayer_;  // the texts of the open page
  bool monochrome_ = false;
  cairo_surface_t* pdf_ = nullptr;
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  std::filesystem::path partPath_;
  std::string title_;
  int pages_ = 0;
  std::string lastError_;
};

}  // namespace platform
