#include "shell/gtk/downloads.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "shell/core/download.h"
#include "shell/gtk/protocol.h"

namespace shell::gtk {

namespace {

// Past this many taken names the download stays under its temporary name.
constexpr unsigned max_numbered_names = 9999;

// One allowed download, from the folder being chosen to the file having its name.
struct Job {
  std::string url;
  std::string folder;
  std::string name;       // the reduced name it is meant to have
  std::string temporary;  // what the engine writes to
  bool failed = false;
};

std::string download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  return std::string(g_get_home_dir()) + "/Downloads";
}

// The file under its first free name; never replaces one that is there.
// Returns the name it got, or empty with errno set.
std::string move_into_place(const Job& job) {
  for (unsigned n = 0; n <= max_numbered_names; ++n) {
    std::string name = n == 0 ? job.name : numbered_download_name(job.name, n);
    std::string target = job.folder + "/" + name;
    if (renameat2(AT_FDCWD, job.temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EINVAL) {
      // A file system without the flag: a link fails just as well on a taken name.
      if (link(job.temporary.c_str(), target.c_str()) == 0) {
        unlink(job.temporary.c_str());
        return name;
      }
    }
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* job = static_cast<Job*>(data);
  auto cannot_save = [&] {
    int error = errno;
    std::fprintf(stderr, "dovra: cannot save a download in %s: %s\n", job->folder.c_str(), g_strerror(error));
    webkit_download_cancel(download);
    return TRUE;
  };
  try {
    job->folder = download_folder();
    job->name = safe_download_name(suggested ? suggested : "");
    if (g_mkdir_with_parents(job->folder.c_str(), 0755) != 0) return cannot_save();
    // A name of our own making, so that nothing the page chose is written to
    // before the download is complete.
    std::string pattern = job->folder + "/" + job->name + ".XXXXXX.part";
    int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return cannot_save();
    close(fd);
    job->temporary = pattern;
    char* uri = g_filename_to_uri(job->temporary.c_str(), nullptr, nullptr);
    if (!uri) {
      unlink(job->temporary.c_str());
      job->temporary.clear();
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_allow_overwrite(download, TRUE);  // the placeholder just made
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->failed = true;
  if (!job->temporary.empty()) unlink(job->temporary.c_str());
  std::fprintf(stderr, "dovra: the download of %s failed: %s\n", url_for_log(job->url).c_str(),
               error ? error->message : "unknown error");
}

// Comes after "failed" too.
void on_finished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->failed || job->temporary.empty()) return;
  try {
    std::string name = move_into_place(*job);
    if (name.empty()) {
      int error = errno;
      std::fprintf(stderr, "dovra: the download of %s stays in %s: %s\n", url_for_log(job->url).c_str(),
                   job->temporary.c_str(), g_strerror(error));
    }
  } catch (...) {
    // The file keeps its temporary name.
  }
}

// Should the engine still ask where a cancelled download goes, it goes nowhere.
gboolean on_refused_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void refuse(WebKitDownload* download, const std::optional<DownloadSource>& source, const std::string& url) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_refused_destination), nullptr);
  webkit_download_cancel(download);
  if (source)
    std::fprintf(stderr, "dovra: refused a download of %s from window \"%s\" showing %s\n", url_for_log(url).c_str(),
                 source->window_label.c_str(),
                 source->document_url.empty() ? "no page" : url_for_log(source->document_url).c_str());
  else
    std::fprintf(stderr, "dovra: refused a download of %s from no window\n", url_for_log(url).c_str());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto& source_of = *static_cast<DownloadSourceLookup*>(data);
  try {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string url = uri ? uri : "";
    WebKitWebView* view = webkit_download_get_web_view(download);
    std::optional<DownloadSource> source = view ? source_of(view) : std::nullopt;
    if (!source || !download_allowed(source->allowed, source->document_url, url)) {
      refuse(download, source, url);
      return;
    }
    auto* job = new Job{url, {}, {}, {}, false};
    g_object_set_data_full(G_OBJECT(download), "dovra-download", job, [](gpointer p) { delete static_cast<Job*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
  } catch (...) {
    webkit_download_cancel(download);
  }
}

}  // namespace

void take_over_downloads(WebKitWebContext* context, DownloadSourceLookup source_of) {
  auto* lookup = new DownloadSourceLookup(std::move(source_of));
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started), lookup,
                        [](gpointer p, GClosure*) { delete static_cast<DownloadSourceLookup*>(p); }, GConnectFlags(0));
}

}  // namespace shell::gtk
