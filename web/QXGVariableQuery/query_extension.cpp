// The variable query extension, "/qxg/QXGVariableQuery.dll": the form page of query_form.h, the on-demand
// and scheduled documents under the web root's "DataDocuments" tree, and their deletion (only inside that
// tree). Every request is answered with status 200 and a page.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/fs/panel_path.h"
#include "platform/module/exports.h"
#include "platform/text/utf.h"
#include "remote/server/web_extension.h"
#include "web/QXGVariableQuery/query_form.h"
#include "web/common/extension_entry.h"
#include "web/common/hmi_points.h"
#include "web/common/web_output.h"
#include "web/common/web_texts.h"

namespace fs = std::filesystem;

namespace {

// Ends in a backslash because callers append a relative path directly. It is a panel path and has
// to pass through resolvePanelPath before any file call.
constexpr char16_t kWebRoot[] = u"\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot\\";

void SendPage(remote::WebExtensionControlBlock* block, const std::u16string& page) {
  web::SendResponseHeader(block, web::ResponseKind::kHtml);
  web::SendText(block, page);
}

// Escapes both texts, so callers pass plain text. An empty one leaves out its element, as when
// Save succeeds with a heading alone.
std::u16string MessagePage(const std::u16string& heading, const std::u16string& paragraph) {
  std::u16string page = u"<html>\r\n<body>\r\n";
  if (!heading.empty()) page += u"<h1>" + web::HtmlEscape(heading) + u"</h1>\r\n";
  if (!paragraph.empty()) page += u"<p>" + web::HtmlEscape(paragraph) + u"</p>\r\n";
  return page + u"</body>\r\n</html>\r\n";
}

std::u16string SystemText(const std::error_code& error) { return platform::fromUtf8(error.message()); }

// 0 when the title may name a folder, else the text that says why not.
uint32_t TitleFault(const std::optional<std::u16string>& title) {
  // A zero return also promises that the title holds a value, which Save and Schedule rely on when
  // they dereference it.
  if (!title || title->empty()) return 20056;
  if (title->size() > 100) return 20057;
  // Tested ahead of the general character check so that a space gets its own message: "Tank 1"
  // gives 20060, "Tank_1" gives 20061.
  if (title->find(u' ') != std::u16string::npos) return 20060;
  // With letters and digits alone, a title can hold no separator or dot, so it stays a single
  // folder name below the chosen subfolder.
  for (char16_t c : *title) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return 20061;
  }
  return 0;
}

// The document's folder under the web root, made when missing (the levels above it must exist).
bool DocumentFolder(const std::u16string& subFolder, const std::u16string& title, fs::path* folder,
                    std::error_code* error) {
  *folder = platform::resolvePanelPath(std::u16string(kWebRoot) + subFolder + title);
  // An empty path means that the panel path could not be resolved. The error is set here because
  // no file call has run to set it.
  if (folder->empty()) {
    *error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  if (fs::is_directory(*folder, *error)) return true;
  // create_directory also returns false when the folder already exists, so the second test accepts
  // one that another request made in the meantime.
  return fs::create_directory(*folder, *error) || fs::is_directory(*folder);
}

// Leaves an empty file whose name carries the information. An existing file of that name is
// emptied.
void Marker(const fs::path& folder, const std::string& name) { std::ofstream(folder / name, std::ios::trunc); }

// The page's characters narrowed as for the browser: each keeps its low 8 bits, which gives back the
// bytes the form's fields came as.
void WriteDocument(const fs::path& file, const std::u16string& page) {
  // For example, 0x00E9 becomes the single byte E9. The size in bytes therefore equals the page's
  // length in characters.
  std::string bytes(page.size(), '\0');
  for (size_t i = 0; i < page.size(); ++i) bytes[i] = static_cast<char>(page[i] & 0xFF);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out << bytes;
}

// Stores the form page with the values read at this moment, unlike Schedule, whose document holds
// tags in place of values.
std::u16string Save(const qxg::QueryForm& form, const std::vector<std::u16string>& points) {
  const std::u16string heading = web::GetText(20072);
  if (const uint32_t fault = TitleFault(form.title)) return MessagePage(heading, web::GetText(fault));
  fs::path folder;
  std::error_code error;
  if (!DocumentFolder(u"DataDocuments\\OnDemand\\", *form.title, &folder, &error))
    return MessagePage(heading, SystemText(error));
  Marker(folder, "EnableDeletion");
  WriteDocument(folder / "document.html",
                qxg::QueryFormPage(form, points, [](std::u16string_view name) { return web::ReadHmiPoint(name); }));
  std::u16string ignored;
  // Follows the document, so the file has been written by the time the point changes. The result
  // is ignored and does not alter the answer.
  web::WriteHmiPoint(u"#PublishQueryIndex", u"1", &ignored);
  return MessagePage(web::GetText(20066), u"");
}

std::u16string Schedule(const qxg::QueryForm& form) {
  const std::u16string heading = web::GetText(20067);
  std::optional<std::u16string> frequency;
  // Matches exactly, so "hour" is refused. The name taken becomes part of the folder path and of
  // the RollOver marker, and it can only be one of these four.
  for (const char16_t* name : {u"Minute", u"Hour", u"Day", u"Month"}) {
    if (form.frequency && *form.frequency == name) frequency = name;
  }
  if (!frequency) return MessagePage(heading, web::GetText(20068));
  if (form.chosen.empty()) return MessagePage(heading, web::GetText(20069));
  if (const uint32_t fault = TitleFault(form.title)) return MessagePage(heading, web::GetText(fault));
  fs::path folder;
  std::error_code error;
  if (!DocumentFolder(u"DataDocuments\\" + *frequency + u"\\", *form.title, &folder, &error))
    return MessagePage(heading, SystemText(error));
  // A missing field means one copy, giving "CopiesToKeep_1"; a field of "5" gives
  // "CopiesToKeep_5".
  int copies = 1;
  if (form.copiesToKeep) copies = std::atoi(platform::toUtf8(*form.copiesToKeep).c_str());
  Marker(folder, "CopiesToKeep_" + std::to_string(copies));
  Marker(folder, "RollOver_" + platform::toUtf8(*frequency));
  Marker(folder, "EnableDeletion");
  std::u16string page = u"<html>\r\n<body bgcolor=\"#FFFFFF\">\r\n";
  page += u"<h1>\r\n" + web::HtmlEscape(*form.title) + u"\r\n</h1>\r\n";
  page += u"<hr>\r\n<table COLS=2>\r\n";
  // Writes a TCPValue tag for each chosen point and reads nothing from the HMI here. The name is
  // escaped once and used both as cell text and inside the quoted attribute.
  for (const auto& name : form.chosen) {
    const std::u16string escaped = web::HtmlEscape(name);
    page += u"<tr>\r\n<td width=40%>" + escaped + u"</td>\r\n<td width=60%><TCPValue variable=\"" + escaped +
            u"\"></TCPValue></td>\r\n<tr>\r\n";
  }
  page += u"</table>\r\n</body>\r\n</html>\r\n";
  WriteDocument(folder / "document.html", page);
  return MessagePage(web::GetText(20070), web::GetText(20071));
}

// Deletes the document that the field's name locates; only files inside the web root's DataDocuments
// tree can go.
std::u16string Delete(std::u16string_view name) {
  // Keeps what follows the first backslash after "WebRoot", so
  // "\WebRoot\DataDocuments\Hour\T1\document.html" gives "DataDocuments\Hour\T1\document.html".
  // Without that word it stays empty and the path is the web root itself, which lies above the
  // tree.
  std::u16string added;
  const size_t at = name.find(u"WebRoot");
  if (at != std::u16string_view::npos) {
    const size_t slash = name.find(u'\\', at);
    if (slash != std::u16string_view::npos) added = name.substr(slash + 1);
  }
  // This is the text shown for a name containing "..", since the block below is then skipped and
  // nothing replaces it.
  std::error_code error = std::make_error_code(std::errc::permission_denied);
  bool inside = added.find(u"..") == std::u16string::npos;
  fs::path file;
  if (inside) {
    file = platform::resolvePanelPath(std::u16string(kWebRoot) + added);
    const fs::path tree = platform::resolvePanelPath(std::u16string(kWebRoot) + u"DataDocuments");
    // Resolved through links, so that a link inside the tree cannot lead out of it.
    const fs::path relative = fs::weakly_canonical(file, error).lexically_relative(fs::weakly_canonical(tree, error));
    // A path to "Hour/T1/document.html" passes. A first part of ".." lies outside the tree, "." is
    // the tree itself, and an empty result means that no relation was found.
    inside = !file.empty() && !relative.empty() && *relative.begin() != ".." && relative != ".";
  }
  // symlink_status looks at the last path element without following it, so links and folders are
  // left alone. The document's folder and its markers stay.
  if (inside && fs::is_regular_file(fs::symlink_status(file)) && fs::remove(file, error)) {
    std::u16string ignored;
    web::WriteHmiPoint(u"#PublishQueryIndex", u"1", &ignored);
    return MessagePage(web::GetText(20062), web::GetText(20064));
  }
  // A path inside the tree that is not a regular file can arrive here with no error set, and the
  // page would then report success as its reason.
  if (inside && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  return MessagePage(web::GetText(20065), SystemText(error));
}

}  // namespace

QZ_EXPORT_C int GetExtensionVersion(remote::WebExtensionVersion* version) {
  return web::FillExtensionVersion(version);
}

// The texts are loaded first because the pages built below take their messages from them. A
// "Delete" field takes precedence: the rest of the form is then not read.
QZ_EXPORT_C uint32_t HttpExtensionProc(remote::WebExtensionControlBlock* block) {
  block->httpStatusCode = 200;
  web::LoadTextLibrary();
  const web::HmiPointList points = web::BrowseHmiPoints();
  const std::vector<web::FormField> fields = web::ParseRequestFields(block);
  if (const auto name = web::FindFieldValue(fields, u"Delete", true)) {
    SendPage(block, Delete(*name));
    return remote::kWebStatusSuccess;
  }
  const qxg::QueryForm form = qxg::ReadQueryForm(fields);
  if (form.action == qxg::QueryAction::kSave) {
    SendPage(block, Save(form, points.names));
  } else if (form.action == qxg::QueryAction::kSchedule) {
    SendPage(block, Schedule(form));
  } else {
    SendPage(block, qxg::QueryFormPage(form, points.names,
                                       [](std::u16string_view name) { return web::ReadHmiPoint(name); }));
  }
  return remote::kWebStatusSuccess;
}

// An advisory unload is answered with 0 and keeps the texts loaded for later requests. Any other
// call frees them and returns 1.
QZ_EXPORT_C int TerminateExtension(uint32_t flags) {
  if (flags & remote::kWebTermAdvisoryUnload) return 0;
  web::FreeTextLibrary();
  return 1;
}
