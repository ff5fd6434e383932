// Records what korvel's native side gives its pages during a run, for the floor that loads
// korvel's own bundle with those answers (bare_webviews --bundle). Loaded into korvel with
// LD_PRELOAD and KORVEL_BENCH_RECORD naming the output file; it wraps the few engine calls
// through which the shell talks to its pages and writes one JSON line for each:
//   {"kind":"bridge","label":L,"t":MS,"script":S}       a window's bridge script
//   {"kind":"load","label":L,"t":MS}                     a window's page load started
//   {"kind":"call","label":L,"cmd":C,"t":MS,"answer":A}  a page command answered (A: its text)
//   {"kind":"script","label":L,"t":MS,"calls":N,"script":S}
//                                                        a script run in the page (events,
//                                                        channel messages) after N answers
// Times are milliseconds on the monotonic clock. It declares the engine's functions itself
// and finds the real ones at run time, so it links nothing and does nothing in the processes
// korvel starts (the variables are taken out of the environment at once).
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using Callback = void (*)();
using Notify = void (*)(void*, void*);
using ConnectFn = unsigned long (*)(void*, const char*, Callback, void*, Notify, int);
using ScriptNewFn = void* (*)(const char*, int, int, const char* const*, const char* const*);
using AddScriptFn = void (*)(void*, void*);
using ReturnValueFn = void (*)(void*, void*);
using EvaluateFn = void (*)(void*, const char*, long, const char*, const char*, void*, void*,
                            void*);
using LoadUriFn = void (*)(void*, const char*);
using ManagerOfFn = void* (*)(void*);
using ToTextFn = char* (*)(void*, unsigned);
using ToStringFn = char* (*)(void*);
using MessageFn = int (*)(void*, void*, void*, void*);

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Recorder {
  std::mutex mutex;
  std::FILE* out = nullptr;
  std::map<void*, std::string> script_labels;   // user script → its window's label
  std::map<void*, std::string> manager_labels;  // content manager → label
  std::map<void*, std::pair<std::string, std::string>> pending;  // reply → label, command
  std::map<std::string, int> answered;                           // label → answers given
  std::map<std::string, bool> loaded;

  static Recorder& get() {
    static Recorder r;
    return r;
  }

  static double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
  }

  static void append_json(std::string& s, std::string_view text) {
    s += '"';
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        s += '\\';
        s += char(c);
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        s += buf;
      } else {
        s += char(c);
      }
    }
    s += '"';
  }

  // Writes one line; `fields` is the rest of the object after kind, label and time.
  void write(const char* kind, const std::string& label, const std::string& fields) {
    if (!out) return;
    std::string line = "{\"kind\":\"";
    line += kind;
    line += "\",\"label\":";
    append_json(line, label);
    char t[32];
    std::snprintf(t, sizeof t, ",\"t\":%.3f", now_ms());
    line += t;
    line += fields;
    line += "}\n";
    std::fputs(line.c_str(), out);
    std::fflush(out);
  }
};

// The window's label, as the bridge script spells it: const label = "…";
std::string label_in(const char* source) {
  const char* at = source ? std::strstr(source, "const label = \"") : nullptr;
  if (!at) return {};
  at += std::strlen("const label = \"");
  const char* end = std::strchr(at, '"');
  return end ? std::string(at, end) : std::string();
}

struct Wrapped {
  MessageFn callback;
  void* data;
};

int on_message(void* manager, void* value, void* reply, void* data) {
  auto* w = static_cast<Wrapped*>(data);
  Recorder& r = Recorder::get();
  {
    std::string cmd;
    static auto to_json = reinterpret_cast<ToTextFn>(dlsym(RTLD_DEFAULT, "jsc_value_to_json"));
    if (char* text = to_json ? to_json(value, 0) : nullptr) {
      // {"cmd":"…", …}: the command's name is all the floor needs of the call.
      const char* at = std::strstr(text, "\"cmd\":\"");
      if (at) {
        at += 7;
        if (const char* end = std::strchr(at, '"')) cmd.assign(at, end);
      }
      std::free(text);
    }
    std::lock_guard lock(r.mutex);
    r.pending[reply] = {r.manager_labels[manager], cmd};
  }
  return w->callback(manager, value, reply, w->data);
}

}  // namespace

extern "C" {

__attribute__((constructor)) void korvel_answer_recorder_start() {
  const char* path = std::getenv("KORVEL_BENCH_RECORD");
  if (path && *path) Recorder::get().out = std::fopen(path, "w");
  unsetenv("KORVEL_BENCH_RECORD");
  unsetenv("LD_PRELOAD");
}

unsigned long g_signal_connect_data(void* instance, const char* signal, Callback handler,
                                    void* data, Notify destroy, int flags) {
  static auto connect = real<ConnectFn>("g_signal_connect_data");
  if (signal && std::strncmp(signal, "script-message-with-reply-received", 34) == 0 &&
      Recorder::get().out) {
    auto* w = new Wrapped{reinterpret_cast<MessageFn>(handler), data};  // lives with korvel
    return connect(instance, signal, reinterpret_cast<Callback>(&on_message), w, destroy, flags);
  }
  return connect(instance, signal, handler, data, destroy, flags);
}

void* webkit_user_script_new(const char* source, int frames, int time, const char* const* allow,
                             const char* const* block) {
  static auto make = real<ScriptNewFn>("webkit_user_script_new");
  void* script = make(source, frames, time, allow, block);
  Recorder& r = Recorder::get();
  std::string label = label_in(source);
  if (!label.empty() && r.out) {
    std::string fields = ",\"script\":";
    Recorder::append_json(fields, source);
    std::lock_guard lock(r.mutex);
    r.script_labels[script] = label;
    r.write("bridge", label, fields);
  }
  return script;
}

void webkit_user_content_manager_add_script(void* manager, void* script) {
  static auto add = real<AddScriptFn>("webkit_user_content_manager_add_script");
  Recorder& r = Recorder::get();
  {
    std::lock_guard lock(r.mutex);
    if (auto it = r.script_labels.find(script); it != r.script_labels.end())
      r.manager_labels[manager] = it->second;
  }
  add(manager, script);
}

void webkit_script_message_reply_return_value(void* reply, void* value) {
  static auto give = real<ReturnValueFn>("webkit_script_message_reply_return_value");
  static auto to_string = reinterpret_cast<ToStringFn>(dlsym(RTLD_DEFAULT, "jsc_value_to_string"));
  Recorder& r = Recorder::get();
  if (r.out && to_string) {
    std::lock_guard lock(r.mutex);
    if (auto it = r.pending.find(reply); it != r.pending.end()) {
      auto [label, cmd] = it->second;
      r.pending.erase(it);
      ++r.answered[label];
      std::string fields = ",\"cmd\":";
      Recorder::append_json(fields, cmd);
      fields += ",\"answer\":";
      char* text = to_string(value);
      Recorder::append_json(fields, text ? text : "");
      std::free(text);
      r.write("call", label, fields);
    }
  }
  give(reply, value);
}

void webkit_web_view_load_uri(void* view, const char* uri) {
  static auto load = real<LoadUriFn>("webkit_web_view_load_uri");
  static auto manager_of = real<ManagerOfFn>("webkit_web_view_get_user_content_manager");
  Recorder& r = Recorder::get();
  if (r.out) {
    std::lock_guard lock(r.mutex);
    auto it = r.manager_labels.find(manager_of(view));
    if (it != r.manager_labels.end() && !r.loaded[it->second]) {
      r.loaded[it->second] = true;
      r.write("load", it->second, "");
    }
  }
  load(view, uri);
}

void webkit_web_view_evaluate_javascript(void* view, const char* script, long length,
                                         const char* world, const char* source_uri,
                                         void* cancellable, void* callback, void* data) {
  static auto evaluate = real<EvaluateFn>("webkit_web_view_evaluate_javascript");
  static auto manager_of = real<ManagerOfFn>("webkit_web_view_get_user_content_manager");
  Recorder& r = Recorder::get();
  if (r.out && script) {
    std::lock_guard lock(r.mutex);
    auto it = r.manager_labels.find(manager_of(view));
    if (it != r.manager_labels.end()) {
      std::string fields = ",\"calls\":" + std::to_string(r.answered[it->second]) + ",\"script\":";
      Recorder::append_json(
          fields, length < 0 ? std::string_view(script) : std::string_view(script, size_t(length)));
      r.write("script", it->second, fields);
    }
  }
  evaluate(view, script, length, world, source_uri, cancellable, callback, data);
}

}  // extern "C"
