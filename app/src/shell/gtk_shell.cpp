#include "shell/gtk_shell.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "bridge/page_message.hpp"
#include "bridge/page_queue.hpp"
#include "config/capability.hpp"
#include "data_folder.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk_plugins.hpp"
#include "shell/program_icon.hpp"

namespace zorvik_app {

namespace {

constexpr const char* kScheme = "zorvik";
constexpr const char* kOrigin = "zorvik://localhost/";
// Drawn without a compositor, an animation repaints at every frame, and with more than a few
// on screen the repaint covers the box around all of them, 60 times a second. A turning
// spinner (a grid of starting cards) turns in twelve steps: 15 repaints a second. The ring of
// a running row in the list form widens and fades in four steps.
constexpr const char* kSteppedAnimations =
    ".zv-spinner { animation-timing-function: steps(12) !important; }\n"
    ".zv-dot.is-pulse::after { animation-timing-function: steps(4) !important; }";

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  p->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0;
}

bool is_external_link(const char* uri) {
  for (const char* scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (g_ascii_strncasecmp(uri, scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

// Navigation stays inside the program's own origin; web, mail and telephone links go to the
// system's default handlers; everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (uri && is_external_link(uri)) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

struct MessageTarget {
  GtkShell* shell;
  std::string label;
  WebKitWebView* view;
};

void on_script_message_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string copy = text ? text : "";
  g_free(text);
  target->shell->on_script_message(target->label, target->view, copy);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve_scheme_request(request);
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

// A resize or a change of focus redraws the window's content.
gboolean on_redraw_event(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_queue_draw(window);
  return FALSE;
}

// A window's title is its page's title (the settings page names itself in the current
// language); before the page has one, the window keeps the title it was created with.
void on_page_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
}

// The theme's window colour, opaque: what shows behind a page that leaves its background
// clear while the window is solid.
GdkRGBA solid_background(GtkWidget* window) {
  GdkRGBA color{1, 1, 1, 1};
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "theme_bg_color", &color)) {
    color = GdkRGBA{1, 1, 1, 1};
  }
  color.alpha = 1;
  return color;
}

void on_activate_cb(GApplication*, gpointer data) { static_cast<GtkShell*>(data)->on_activate(); }

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// File drags over a web view become the page events "drag-enter", "drag-leave" and
// "drag-drop" {paths}; the web view itself never receives the files.
struct DragState {
  bool inside = false;
};

void emit_to_view(WebKitWebView* view, const char* event, const std::string& payload_json) {
  if (is_own_page(view)) evaluate(view, event_script(event, payload_json));
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  if (!state->inside) {
    state->inside = true;
    emit_to_view(WEBKIT_WEB_VIEW(widget), "drag-enter", "{\"paths\":[]}");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  if (!state->inside) return;
  state->inside = false;
  emit_to_view(WEBKIT_WEB_VIEW(widget), "drag-leave", "null");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  static_cast<DragState*>(data)->inside = false;
  auto paths = nlohmann::json::array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  emit_to_view(WEBKIT_WEB_VIEW(widget), "drag-drop",
               nlohmann::json{{"paths", paths}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

// One invoke waiting for its answer. It holds a reference on the asking page's web view, so
// that a late answer still has a view to go to; the reference is taken on the main thread
// and given back there exactly once, when the last copy of the responder is gone (the last
// copy may die on a worker). The first answer goes to the page; any later one is dropped.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
 public:
  PendingReply(GtkShell& shell, WebKitWebView* view, std::string id)
      : shell_(shell), view_(WEBKIT_WEB_VIEW(g_object_ref(view))), id_(std::move(id)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    shell_.post([view = view_] { g_object_unref(view); });
  }

  // Any thread.
  void answer(InvokeReply r) {
    if (answered_.exchange(true)) return;
    shell_.post([self = shared_from_this(), r = std::move(r)] { self->shell_.reply(self->view_, self->id_, r); });
  }

 private:
  GtkShell& shell_;
  WebKitWebView* const view_;
  const std::string id_;
  std::atomic<bool> answered_{false};
};

// Main thread (it takes the view's reference).
Responder pending_reply(GtkShell& shell, WebKitWebView* view, const std::string& id) {
  auto pending = std::make_shared<PendingReply>(shell, view, id);
  return [pending](InvokeReply r) { pending->answer(std::move(r)); };
}

}  // namespace

GtkShell::GtkShell(const AppConfig& config, InvokeHandler invoke, std::function<void()> exit_road)
    : config_(config), invoke_(std::move(invoke)), exit_road_(std::move(exit_road)) {}

GtkShell::~GtkShell() {
  menus_.reset();
  if (app_) g_object_unref(app_);
}

int GtkShell::run(SetupHook setup) {
  setup_ = std::move(setup);
  app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate_cb), this);
  menus_ = std::make_unique<GtkMenus>(
      app_,
      [this](const std::string& id) {
        // A handler may add another; the copy keeps the walk valid.
        auto handlers = menu_handlers_;
        for (auto& handler : handlers) handler(id);
      },
      [this](GtkWindow* window) -> WebKitWebView* {
        for (auto& [label, w] : windows_) {
          if (w.window == GTK_WIDGET(window)) return w.view;
        }
        return nullptr;
      });
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  return exit_code_ != 0 ? exit_code_ : status;
}

void GtkShell::on_activate() {
  if (activated_) {
    // A second launch handed over to this instance.
    show_window("main", true, true);
    return;
  }
  activated_ = true;
  g_application_hold(G_APPLICATION(app_));  // windows only hide; the program keeps running
  // Every window of the program, its dialogs included, shows the program's icon in the
  // window list.
  gtk_window_set_default_icon(program_icon());
  create_windows();
  auto result = setup_();
  if (!result) {
    std::fprintf(stderr, "error while running the application: %s\n", result.error().detail.c_str());
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

void GtkShell::prepare_web_processes() {
  // Every script that hands events or a reply to a page is new source, and JavaScriptCore
  // would keep each one with its bytecode in its code cache, which is never hit: the web
  // process grows with every frame of output (5 MB more after a minute of 100 lines a
  // second) up to the cache's limit, and keeps it. The pages' own code is loaded once per
  // window, so nothing gains from the cache. A value set by the user stays.
  ::setenv("JSC_useCodeCache", "false", 0);
}

void GtkShell::create_windows() {
  WebKitWebsiteDataManager* data_manager = nullptr;
  if (auto folders = identity_folders(config_.identifier)) {
    data_manager = webkit_website_data_manager_new("base-data-directory", folders->webview.c_str(),
                                                   "base-cache-directory", folders->cache.c_str(), nullptr);
  }
  context_ = data_manager ? webkit_web_context_new_with_website_data_manager(data_manager) : webkit_web_context_new();
  if (data_manager) g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  std::error_code no_gpu;
  const bool has_gpu = std::filesystem::exists("/dev/dri", no_gpu);
  for (const auto& spec : config_.windows) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow[] = {"zorvik://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (!has_gpu) {
      WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kSteppedAnimations, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_STYLE_LEVEL_USER, allow, nullptr);
      webkit_user_content_manager_add_style_sheet(content, sheet);
      webkit_user_style_sheet_unref(sheet);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    // Without a GPU the compositor runs in software and composes the whole window again for
    // every change, the uptimes' tick each second included; plain drawing repaints only what
    // changed.
    if (!has_gpu)
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* target = new MessageTarget{this, spec.label, view};
    g_signal_connect_data(content, "script-message-received::zorvik", G_CALLBACK(on_script_message_cb), target,
                          [](gpointer d, GClosure*) { delete static_cast<MessageTarget*>(d); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, "zorvik");
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    auto* drag = new DragState;
    g_signal_connect_data(view, "drag-motion", G_CALLBACK(on_drag_motion), drag,
                          [](gpointer d, GClosure*) { delete static_cast<DragState*>(d); }, GConnectFlags(0));
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), drag);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), drag);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), drag);

    GtkWidget* window = gtk_application_window_new(app_);
    // The main window gets an alpha channel where the screen can show one, so that its
    // background can turn translucent later (a visual is chosen before the window exists).
    if (spec.label == "main") {
      GdkScreen* screen = gtk_widget_get_screen(window);
      GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
      if (rgba && gdk_screen_is_composited(screen)) gtk_widget_set_visual(window, rgba);
      GdkRGBA solid = solid_background(window);
      webkit_web_view_set_background_color(view, &solid);
    }
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(spec.size.width),
                                static_cast<int>(spec.size.height));
    if (spec.min_size) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(spec.min_size->width);
      geometry.min_height = static_cast<int>(spec.min_size->height);
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "notify::title", G_CALLBACK(on_page_title), window);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_redraw_event), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_redraw_event), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_redraw_event), nullptr);
    gtk_widget_show(GTK_WIDGET(view));
    if (spec.visible) gtk_widget_show(window);

    std::string uri = std::string(kOrigin) + spec.page;
    webkit_web_view_load_uri(view, uri.c_str());
    windows_[spec.label] = Window{window, view};
  }
}

void GtkShell::serve_scheme_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = config_.assets.serve(path ? path : "", false);
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  std::string type = served->content_type;
  std::string mime = type.substr(0, type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", config_.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::on_script_message(const std::string& label, WebKitWebView* view, const std::string& text) {
  // The bridge answers only the program's own pages.
  if (!is_own_page(view)) return;
  auto msg = read_page_message(text);
  if (!msg) return;
  if (msg->kind == PageMessage::Kind::kListen) {
    // Only the events a page listens to are handed to it.
    auto window = windows_.find(label);
    if (window != windows_.end()) window->second.listened.insert(msg->event);
    update_narrowing(msg->event);
    return;
  }
  if (msg->kind == PageMessage::Kind::kNarrow) {
    auto window = windows_.find(label);
    if (window == windows_.end()) return;
    if (msg->keys)
      window->second.narrowed.insert_or_assign(msg->event, std::move(*msg->keys));
    else
      window->second.narrowed.erase(msg->event);
    update_narrowing(msg->event);
    return;
  }
  if (msg->kind == PageMessage::Kind::kEmit) {
    emit(msg->event, msg->payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  const std::string& id = msg->id;
  const std::string& command = msg->command;
  nlohmann::json& args = msg->args;
  if (command.rfind("plugin:", 0) == 0) {
    handle_shell_command(label, view, id, command, args);
    return;
  }
  Responder respond = pending_reply(*this, view, id);
  if (!invoke_(label, command, std::move(args), respond)) {
    respond(InvokeReply{false, unknown_command_text(command)});
  }
}

void GtkShell::handle_shell_command(const std::string& label, WebKitWebView* view, const std::string& id,
                                    const std::string& command, const nlohmann::json& args) {
  if (auto refused = check_shell_call(label, command, args)) {
    reply(view, id, InvokeReply{false, *refused});
    return;
  }
  GtkWindow* parent = GTK_WINDOW(windows_[label].window);
  run_shell_plugin(parent, command, args, pending_reply(*this, view, id));
}

void GtkShell::reply(WebKitWebView* view, const std::string& id, const InvokeReply& r) {
  std::string script = "window.__ZORVIK_REPLY__&&window.__ZORVIK_REPLY__(" + nlohmann::json(id).dump() + "," +
                       (r.ok ? "true" : "false") + "," +
                       r.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ");";
  evaluate(view, script);
}

void GtkShell::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, free_posted);
}

void GtkShell::emit(const std::string& event, const std::string& payload_json) {
  // The first event of a batch schedules its hand-over one frame later.
  if (!page_events_.push(event, payload_json)) return;
  post([this] { schedule_page_events(); });
}

bool GtkShell::emit_many(const std::string& event, size_t count, const std::function<std::string_view(size_t)>& key,
                         const std::function<std::string(size_t)>& payload_json) {
  auto pushed = page_events_.push_many(event, count, key, payload_json);
  if (pushed.was_empty) post([this] { schedule_page_events(); });
  return pushed.queued;
}

void GtkShell::lines_lost() {
  if (page_events_.lines_lost()) post([this] { schedule_page_events(); });
}

void GtkShell::update_narrowing(const std::string& event) {
  std::optional<EventKeys> keys;
  for (const auto& [label, w] : windows_) {
    if (!w.listened.contains(event)) continue;
    auto narrowed = w.narrowed.find(event);
    if (narrowed == w.narrowed.end()) {
      keys.reset();
      break;
    }
    if (!keys) keys.emplace();
    keys->insert(narrowed->second.begin(), narrowed->second.end());
  }
  page_events_.narrow(event, std::move(keys));
}

void GtkShell::schedule_page_events() {
  g_timeout_add(kFrameMs, [](gpointer data) -> gboolean {
    static_cast<GtkShell*>(data)->deliver_page_events();
    return G_SOURCE_REMOVE;
  }, this);
}

namespace {

// `data` is the window's count of running scripts (windows live as long as the shell).
void on_event_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  --*static_cast<int*>(data);
}

}  // namespace

void GtkShell::deliver_page_events() {
  // A page still busy with the last batch gets the next one a frame later; meanwhile the
  // queue keeps its bound.
  for (auto& [label, w] : windows_) {
    if (w.scripts_running > 0) {
      schedule_page_events();
      return;
    }
  }
  auto batch = page_events_.take();
  if (batch.dropped_lines)
    std::fprintf(stderr, "log broadcast backlog, dropped %llu lines\n",
                 static_cast<unsigned long long>(batch.dropped_lines));
  for (auto& [label, w] : windows_) {
    if (!is_own_page(w.view)) continue;
    auto script = events_script(batch.events, [&w](const PageQueue::Event& e) {
      if (!w.listened.contains(e.name)) return false;
      auto narrowed = w.narrowed.find(e.name);
      return narrowed == w.narrowed.end() || narrowed->second.contains(e.key);
    });
    if (script.empty()) continue;
    ++w.scripts_running;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_event_script_done, &w.scripts_running);
  }
}

bool GtkShell::has_window(const std::string& label) { return windows_.count(label) != 0; }

bool GtkShell::show_window(const std::string& label, bool unminimize, bool focus) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  GtkWindow* w = GTK_WINDOW(it->second.window);
  if (unminimize) gtk_window_deiconify(w);
  gtk_widget_show(GTK_WIDGET(w));
  if (focus) gtk_window_present(w);
  return true;
}

zorvik::Result<void> GtkShell::set_translucent(const std::string& label, bool on) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return zorvik::Error{"not_found", "no window " + label, std::nullopt};
  GtkWidget* window = it->second.window;
  if (on) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (!gdk_screen_is_composited(screen)) return zorvik::Error{"unsupported", "the screen is not composited", std::nullopt};
    if (gtk_widget_get_visual(window) != gdk_screen_get_rgba_visual(screen)) {
      return zorvik::Error{"unsupported", "the window has no alpha channel", std::nullopt};
    }
  }
  // Translucent: neither the window nor the web view paints a background of its own.
  GdkRGBA background = on ? GdkRGBA{0, 0, 0, 0} : solid_background(window);
  gtk_widget_set_app_paintable(window, on);
  webkit_web_view_set_background_color(it->second.view, &background);
  gtk_widget_queue_draw(window);
  return {};
}

void GtkShell::redraw(const std::string& label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) gtk_widget_queue_draw(it->second.window);
}

void GtkShell::request_exit(int code) {
  if (exit_road_) exit_road_();
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

void GtkShell::add_menu_handler(std::function<void(const std::string& id)> handler) {
  menu_handlers_.push_back(std::move(handler));
}

zorvik::Result<void> GtkShell::install_menu_bar(const MenuBar& bar) { return menus_->install_menu_bar(bar); }

zorvik::Result<void> GtkShell::create_tray_icon(const std::string& id) { return menus_->create_tray_icon(id); }

zorvik::Result<void> GtkShell::install_tray_menu(const std::string& id, const TrayMenu& menu) {
  return menus_->install_tray_menu(id, menu);
}

void GtkShell::write_clipboard(const std::string& text) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
}

void GtkShell::open_url(const std::string& url) { open_with_system(url); }

void GtkShell::reveal_item(const std::string& path) { reveal_in_file_manager(path); }

}  // namespace zorvik_app
