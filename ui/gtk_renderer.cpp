// The GTK windows: one user-interface thread owned by the library runs GTK's
// main loop; every window, every widget call and every model rule a window
// triggers runs there. Callers on other threads hand work over and wait.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ui/driver.h"
#include "ui/log.h"
#include "ui/message_box.h"
#include "ui/renderer.h"
#include "ui/type_ahead.h"

namespace gorget {
namespace {

// Runs GTK on a detached thread of its own. Its state moves from unstarted to starting once, then
// to running or failed for good. Since only an unstarted thread is started, a display that failed
// to open is never tried again.
class UiThread {
  public:
    // Starts the thread once; false when GTK cannot open the display.
    bool ready() {
        // The same lock guards `state_` for every caller and for `loop()`. `loop()` can only
        // publish its result once this caller has released the lock inside the wait.
        std::unique_lock guard(lock_);
        if (state_ == State::unstarted) {
            state_ = State::starting;
            std::thread([this] { loop(); }).detach();
        }
        // Every caller that arrives while the thread starts waits here. The predicate lets a
        // caller that arrives after `loop()` notified return at once.
        started_.wait(guard, [this] { return state_ != State::starting; });
        return state_ == State::running;
    }

    // True only for calls made on the thread that runs `loop()`. Before `loop()` has run, `id_` is
    // a default id, which equals no running thread.
    bool here() const { return std::this_thread::get_id() == id_; }

    // Runs f on the user-interface thread and waits for it.
    void invoke(const std::function<void()>& f) {
        // On the user-interface thread `f` runs in place. Posting it and waiting would block the
        // very loop that has to run it.
        if (here()) {
            f();
            return;
        }
        // `Call` lives in this frame and holds `f` by reference. The wait below keeps both alive
        // until the trampoline has set `done`.
        Call call{f};
        // A null context is GLib's default context, which `gtk_main()` runs on the user-interface
        // thread. From any other thread the call is queued there as a source.
        g_main_context_invoke(nullptr, &UiThread::trampoline, &call);
        std::unique_lock guard(call.lock);
        // The predicate covers a trampoline that finished before this wait began, and it covers
        // spurious wakeups.
        call.cv.wait(guard, [&] { return call.done; });
    }

  private:
    enum class State { unstarted, starting, running, failed };
    // One handed-over call: the work plus the flag and condition variable through which the caller
    // learns it ran.
    struct Call {
        const std::function<void()>& f;
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };

    // Runs on the user-interface thread. `done` is set under the call's lock before the notify, so
    // the waiting caller cannot miss it. Returning `G_SOURCE_REMOVE` makes the source run once.
    static gboolean trampoline(gpointer data) {
        auto* call = static_cast<Call*>(data);
        call->f();
        const std::lock_guard guard(call->lock);
        call->done = true;
        call->cv.notify_all();
        return G_SOURCE_REMOVE;
    }

    // `id_` is set first, so `here()` is already true for anything GTK calls back during
    // initialisation.
    void loop() {
        id_ = std::this_thread::get_id();
        // The host's locale is not ours to change.
        gtk_disable_setlocale();
        // With no arguments, GTK opens the default display. It returns false rather than exiting
        // when none can be opened.
        const bool ok = gtk_init_check(nullptr, nullptr);
        // Scripted windows are pictured at once: no state change may still
        // be fading in.
        if (ok && driver::mode() == driver::Mode::windows)
            g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        {
            // The result is published under the lock that `ready()` waits with, and the notify
            // follows after the lock is released.
            const std::lock_guard guard(lock_);
            state_ = ok ? State::running : State::failed;
        }
        started_.notify_all();
        // `gtk_main()` blocks for the rest of the process. A thread that failed to initialise
        // simply ends here.
        if (ok) gtk_main();
    }

    std::mutex lock_;
    std::condition_variable started_;
    State state_ = State::unstarted;
    std::thread::id id_;
};

// Never destroyed: the thread runs until the process ends.
UiThread& ui() {
    // A function-local static is initialised once even when several threads call this first, so
    // every caller shares one `UiThread`.
    static UiThread* t = new UiThread;
    return *t;
}

// A box, drawn as every other dialog is, above its owner window when it has
// one; on any thread.
int show_box(GtkWindow* owner, const std::string& text, const std::string& caption, unsigned type);

// Builds a file or folder chooser, runs it in a nested loop with `gtk_dialog_run`, and destroys
// it. It yields the chosen path only when accepted, so it must be called on the user-interface
// thread.
std::optional<std::string> pick(GtkWindow* owner, GtkFileChooserAction action,
                                const std::string& title, const std::string& start,
                                const Host::SaveRequest* save, const std::string& note = {}) {
    GtkWidget* chooser =
        gtk_file_chooser_dialog_new(title.c_str(), owner, action, "Отмена", GTK_RESPONSE_CANCEL,
                                    "OK", GTK_RESPONSE_ACCEPT, nullptr);
    // The note, when given, is shown as a plain label inside the chooser.
    if (!note.empty())
        gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(chooser),
                                          gtk_label_new(note.c_str()));
    if (!start.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    // Only save pickers pass a request; folder pickers pass null and get no name, filters or
    // overwrite prompt.
    if (save != nullptr) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), save->proposed_name.c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser),
                                                       save->overwrite_prompt);
        // "name|pattern|name|pattern||"
        std::string_view rest = save->filter;
        // Filters are counted from 1 because the counter is raised before it is compared with
        // `filter_index`. An index of 0, or one past the last filter, selects none explicitly.
        int index = 0;
        while (!rest.empty()) {
            const std::size_t a = rest.find('|');
            // An empty name (a bar at the front, as in the closing "||") or a name without a bar
            // after it ends the list. For example, "Text|*.txt|All|*||" with index 2 adds "Text"
            // for "*.txt" and "All" for "*", selects "All", then stops at the leftover "|".
            if (a == 0 || a == std::string_view::npos) break;
            const std::size_t b = rest.find('|', a + 1);
            const std::string name(rest.substr(0, a));
            const std::string pattern(rest.substr(
                a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, name.c_str());
            gtk_file_filter_add_pattern(f, pattern.c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
            if (++index == save->filter_index)
                gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), f);
            if (b == std::string_view::npos) break;
            rest = rest.substr(b + 1);
        }
    }
    std::optional<std::string> chosen;
    // Only an accepted chooser gives a path; closing it any other way leaves `chosen` empty.
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // The filename comes back newly allocated or null. A null name leaves the answer empty
        // even when the chooser was accepted.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            chosen = name;
            g_free(name);
        }
    }
    // The chooser is destroyed on every path, after its filename has been copied out.
    gtk_widget_destroy(chooser);
    return chosen;
}

// One dialog on screen: the model, its widgets by control id, and the
// caller's wait for its end.
struct Window : public Host {
    // Hosts one model while it is on screen. The model is held by reference and must outlive this
    // object; every signal handler gets this object as its data.
    explicit Window(Dialog& model) : d(model) {}
    Dialog& d;
    GtkWidget* win = nullptr;
    GtkWidget* body = nullptr;
    GtkWidget* header = nullptr;
    // Widgets by control id. Controls with id -1 are built but never entered here, so `widget()`
    // cannot find them.
    std::map<int, GtkWidget*> widgets;
    // What each list and tree shows, to bring them up to their models.
    std::map<int, std::vector<std::string>> list_items;
    // Which rows a tree view holds. The stored iterators stay usable across inserts and removals
    // because a `GtkTreeStore` keeps its iterators persistent. `fills` mirrors the control's
    // counter, which tells `sync_tree` when to start over.
    struct TreeShown {
        GtkTreeStore* store = nullptr;
        std::uint64_t fills = 0;
        std::vector<GtkTreeIter> rows;  // by item index
        // The empty row under an item not listed yet, which gives it its
        // expander.
        std::vector<std::optional<GtkTreeIter>> placeholders;
    };
    std::map<int, TreeShown> trees;
    // Starts at the largest value, so the first `sync()` finds it different from the model's
    // revision and writes every widget.
    std::uint64_t shown = ~std::uint64_t{0};
    TypeAhead type_ahead;
    // Set while `sync()` writes widgets. Handlers that see it ignore the signals those writes
    // emit, so the model is not fed its own values back.
    bool syncing = false;
    // The GLib source id of the tick timer; 0 while none runs.
    guint timer = 0;
    std::mutex lock;
    std::condition_variable ended;
    // The caller of `show()` waits on `ended` until `after_action` sets this under `lock`, which
    // happens once the model has finished.
    bool done = false;

    // Host: scripted answers first, else the user.
    int message_box(const std::string& text, const std::string& caption, unsigned type) override {
        // A queued scripted answer wins; only without one does a real box appear.
        if (driver_book::has_box_answer()) return driver_book::take_box(text, caption, type);
        // The box is drawn above this window.
        return show_box(GTK_WINDOW(win), text, caption, type);
    }
    std::optional<std::string> browse_folder(const std::string& caption, const std::string& note,
                                             const std::string& start) override {
        // As with boxes, a queued folder answer is taken before any picker opens.
        if (driver_book::has_folder_answer()) return driver_book::take_folder(caption, note);
        return pick(GTK_WINDOW(win), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, caption, start, nullptr,
                    note);
    }
    std::optional<std::string> save_file(const SaveRequest& request) override {
        if (driver_book::has_file_answer())
            return driver_book::take_file(request.title, request.proposed_name);
        // The save picker starts in the chooser's own default folder, since no start folder is
        // passed.
        return pick(GTK_WINDOW(win), GTK_FILE_CHOOSER_ACTION_SAVE, request.title, "", &request);
    }
};

// Null for an id with no widget, including -1 and ids the model does not have.
GtkWidget* widget(Window& w, int id) {
    const auto it = w.widgets.find(id);
    return it == w.widgets.end() ? nullptr : it->second;
}

void set_entry_text(GtkWidget* e, const std::string& text) {
    // Only a different text is written, so an unchanged field keeps its cursor and emits nothing.
    if (text != gtk_entry_get_text(GTK_ENTRY(e))) gtk_entry_set_text(GTK_ENTRY(e), text.c_str());
}

// The keyboard focus: the first field that takes typing, else the default
// button, so that Enter presses it.
void focus_first_field(Window& w) {
    // Controls are taken in the model's order, so the first enabled entry wins. Spin buttons and
    // key catchers are entries too; the first enabled default button is kept as the fallback.
    GtkWidget* fallback = nullptr;
    for (const Control& c : w.d.controls()) {
        GtkWidget* g = widget(w, c.id);
        if (g == nullptr || !c.enabled) continue;
        if (GTK_IS_ENTRY(g)) {
            gtk_widget_grab_focus(g);
            return;
        }
        if (c.kind == Kind::button && c.is_default && fallback == nullptr) fallback = g;
    }
    if (fallback != nullptr) gtk_widget_grab_focus(fallback);
}

// Column 0 holds a row's text and column 1 its item index in the model. Placeholders carry -1.
enum TreeColumn : int { kTextColumn, kIndexColumn };

// Rebuilds the combo's entries only when the model's items differ from those last shown. It then
// brings the active entry to the model's selection, where -1 leaves none active. Both steps emit
// "changed", which `on_combo` ignores during a sync.
void sync_list(Window& w, GtkWidget* g, const Control& c) {
    std::vector<std::string>& shown = w.list_items[c.id];
    if (shown != c.items) {
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(g));
        for (const std::string& item : c.items)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(g), item.c_str());
        shown = c.items;
    }
    if (gtk_combo_box_get_active(GTK_COMBO_BOX(g)) != c.selected)
        gtk_combo_box_set_active(GTK_COMBO_BOX(g), c.selected);
}

// Items are only appended between fills: rows are added for the new ones,
// and the placeholder goes from under each item that was listed.
void sync_tree(Window& w, GtkWidget* g, const Control& c) {
    // The entry was made by `make_widget` with the store the view shows.
    Window::TreeShown& t = w.trees[c.id];
    // A different fill count means the model started its items over, so every shown row, and the
    // iterators into them, are dropped.
    if (t.fills != c.fills) {
        gtk_tree_store_clear(t.store);
        t.rows.clear();
        t.placeholders.clear();
        t.fills = c.fills;
    }
    // Only items past those already shown get rows. A parent must have a lower index to be used;
    // any other parent puts the row at the top level. With nodes A (parent -1) and B (parent 0),
    // B's row goes under A's.
    for (std::size_t i = t.rows.size(); i < c.nodes.size(); ++i) {
        const TreeNode& node = c.nodes[i];
        GtkTreeIter row;
        GtkTreeIter* parent =
            node.parent >= 0 && std::size_t(node.parent) < i ? &t.rows[std::size_t(node.parent)]
                                                             : nullptr;
        gtk_tree_store_insert_with_values(t.store, &row, parent, -1, kTextColumn,
                                          node.text.c_str(), kIndexColumn, int(i), -1);
        t.rows.push_back(row);
        // `placeholders` is kept one to one with `rows`, empty by default.
        t.placeholders.emplace_back();
        // A non-leaf item not yet listed gets an empty child row, so GTK draws an expander for it.
        if (!node.leaf && !node.listed) {
            GtkTreeIter placeholder;
            gtk_tree_store_insert_with_values(t.store, &placeholder, &row, -1, kTextColumn, "",
                                              kIndexColumn, -1, -1);
            t.placeholders.back() = placeholder;
        }
    }
    // Once the model has listed an item, its placeholder goes. Only persistent iterators let the
    // rest stay valid.
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        if (c.nodes[i].listed && t.placeholders[i]) {
            gtk_tree_store_remove(t.store, &*t.placeholders[i]);
            t.placeholders[i].reset();
        }
    }
    // Selecting or clearing emits the selection's "changed", which `on_tree_selection` skips while
    // `syncing` is set. An index outside the shown rows clears the selection.
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(g));
    if (c.selected >= 0 && std::size_t(c.selected) < t.rows.size())
        gtk_tree_selection_select_iter(selection, &t.rows[std::size_t(c.selected)]);
    else
        gtk_tree_selection_unselect_all(selection);
}

// The model's index of a tree row; -1 for a placeholder.
int tree_index(GtkTreeModel* model, GtkTreeIter* row) {
    // An index read from a placeholder, which stores -1, stays -1.
    int index = -1;
    gtk_tree_model_get(model, row, kIndexColumn, &index, -1);
    return index;
}

// Shows the model again when it changed.
void sync(Window& w) {
    // The model's revision is compared with the one last drawn. An unchanged model costs nothing.
    if (w.d.revision() == w.shown) return;
    w.syncing = true;
    // The body is about to turn sensitive again after being insensitive. A widget that is not
    // sensitive cannot hold the focus, so the focus is placed anew at the end.
    const bool woke = w.d.active() && !gtk_widget_get_sensitive(w.body);
    // The caption goes to the window title and to the header bar, which is what pictures and
    // `WindowHandle::caption` read.
    gtk_window_set_title(GTK_WINDOW(w.win), w.d.caption().c_str());
    gtk_header_bar_set_title(GTK_HEADER_BAR(w.header), w.d.caption().c_str());
    gtk_widget_set_sensitive(w.body, w.d.active());
    for (const Control& c : w.d.controls()) {
        GtkWidget* g = widget(w, c.id);
        if (g == nullptr) continue;
        gtk_widget_set_sensitive(g, c.enabled);
        switch (c.kind) {
            case Kind::label:
                gtk_label_set_text(GTK_LABEL(g), c.text.c_str());
                break;
            case Kind::edit:
            case Kind::password:
                set_entry_text(g, c.text);
                break;
            case Kind::button:
                gtk_button_set_label(GTK_BUTTON(g), c.text.c_str());
                break;
            case Kind::list:
                sync_list(w, g, c);
                break;
            case Kind::tree:
                sync_tree(w, g, c);
                break;
            case Kind::spin:
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(g), c.value);
                break;
            case Kind::progress:
                gtk_progress_bar_set_fraction(
                    GTK_PROGRESS_BAR(g), c.max > 0 ? std::min(1.0, double(c.value) / c.max) : 0);
                break;
            case Kind::text: {
                GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g));
                // The text view's whole buffer is replaced each time the revision moves.
                gtk_text_buffer_set_text(b, c.text.c_str(), -1);
                break;
            }
            case Kind::tabs:
                // The page is set only when it differs, so an unchanged notebook emits no
                // "switch-page".
                if (gtk_notebook_get_current_page(GTK_NOTEBOOK(g)) != c.selected)
                    gtk_notebook_set_current_page(GTK_NOTEBOOK(g), c.selected);
                break;
            // A key catcher shows nothing of the model.
            case Kind::key_catcher:
                break;
        }
    }
    if (woke) focus_first_field(w);
    // Recorded only after every widget is written; `syncing` is cleared last, so no handler acts
    // mid-sync.
    w.shown = w.d.revision();
    w.syncing = false;
}

// Every handler calls this after acting on the model. It redraws the model and, once the model has
// finished, stops its timer and wakes whoever waits for the window's end.
void after_action(Window& w) {
    sync(w);
    if (!w.d.finished()) return;
    // `on_tick` clears the id before it calls this, so the source it ends by returning
    // `G_SOURCE_REMOVE` is not also removed here.
    if (w.timer != 0) {
        g_source_remove(w.timer);
        w.timer = 0;
    }
    // `done` is set under the window's lock, which the waits in `show()` and `run_inside()` also
    // take.
    const std::lock_guard guard(w.lock);
    w.done = true;
    w.ended.notify_all();
}

// Reads the id `make_widget` stored on every widget.
int control_id(GtkWidget* g) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(g), "id")); }

// Fires for real clicks and for `gtk_button_clicked` from a script alike.
void on_clicked(GtkButton* b, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.d.press(control_id(GTK_WIDGET(b)));
    after_action(w);
}

// Asks the model before GTK inserts anything. `current` is the text before the insertion; stopping
// the emission keeps GTK's default handler from inserting the text.
void on_insert(GtkEditable* e, const gchar* text, gint length, gint*, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (w.syncing) return;
    std::string current = gtk_entry_get_text(GTK_ENTRY(e));
    // A negative length means the text is nul-terminated.
    const std::string added(text, length < 0 ? std::strlen(text) : std::size_t(length));
    // Refused characters are not typed at all.
    if (!w.d.accepts(control_id(GTK_WIDGET(e)), current, added))
        g_signal_stop_emission_by_name(e, "insert-text");
}

// Hands the model the entry's whole text after any change. Because of `syncing`, text written by
// `sync()` is not sent back.
void on_changed(GtkEditable* e, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (w.syncing) return;
    w.d.replace_text(control_id(GTK_WIDGET(e)), gtk_entry_get_text(GTK_ENTRY(e)));
    after_action(w);
}

// Enter in a field. Connected after the field's own handler, so a spin
// button has taken the number typed before the default button acts on it.
void on_activate(GtkEntry* e, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.d.enter(control_id(GTK_WIDGET(e)));
    after_action(w);
}

// `gtk_combo_box_get_active` gives -1 when no entry is active, and that is passed on as is.
void on_combo(GtkComboBox* c, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (w.syncing) return;
    w.d.select(control_id(GTK_WIDGET(c)), gtk_combo_box_get_active(c));
    after_action(w);
}

// GTK has already clamped the value to the range set in `make_widget`.
void on_spin(GtkSpinButton* s, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (w.syncing) return;
    w.d.set_value(control_id(GTK_WIDGET(s)), gtk_spin_button_get_value_as_int(s));
    after_action(w);
}

// Also fires for page changes made by `sync()` or by a script through `WindowHandle::select`; only
// the former is skipped.
void on_page(GtkNotebook* n, GtkWidget*, guint page, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (w.syncing) return;
    w.d.select(control_id(GTK_WIDGET(n)), static_cast<int>(page));
    after_action(w);
}

// Runs before GTK opens a row. The model lists the item's children, and `after_action` syncs the
// tree, which adds their rows and removes the placeholder, so the row opens on real children. A
// placeholder, with index -1, asks the model nothing.
gboolean on_test_expand(GtkTreeView* view, GtkTreeIter* row, GtkTreePath*, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (w.syncing) return FALSE;
    const int index = tree_index(gtk_tree_view_get_model(view), row);
    if (index >= 0) {
        w.d.expand(control_id(GTK_WIDGET(view)), index);
        after_action(w);
    }
    return FALSE;  // the row opens on what the model listed under it
}

// A cleared selection or a selected placeholder is not passed on, so the model keeps its last
// selection.
void on_tree_selection(GtkTreeSelection* selection, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (w.syncing) return;
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!gtk_tree_selection_get_selected(selection, &model, &row)) return;
    const int index = tree_index(model, &row);
    if (index < 0) return;
    GtkTreeView* view = gtk_tree_selection_get_tree_view(selection);
    w.d.select(control_id(GTK_WIDGET(view)), index);
    after_action(w);
}

// Handler of the key catcher. Escape becomes 27, Tab is left to GTK, and other keys become their
// Unicode character. Returning TRUE keeps every other key out of the entry, so the catcher never
// fills with text.
gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    unsigned ch;
    switch (ev->keyval) {
        case GDK_KEY_Escape:
            ch = 27;
            break;
        case GDK_KEY_Tab:
            return FALSE;  // focus moves on
        default:
            ch = gdk_keyval_to_unicode(ev->keyval);
    }
    // A key with no character, such as an arrow, is passed as its raw keyval.
    if (ch == 0) ch = ev->keyval;
    w.d.key(ch, ev->time);
    after_action(w);
    return TRUE;
}

// The display's clock, in which its events are timed.
std::uint32_t display_time(GtkWidget* g) {
#ifdef GDK_WINDOWING_X11
    // On X11 the server's current time is asked for, which is the clock its events carry.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(g)))
        return gdk_x11_get_server_time(gtk_widget_get_window(g));
#endif
    // Other displays time their events by the monotonic clock.
    return static_cast<std::uint32_t>(g_get_monotonic_time() / 1000);
}

gboolean on_map(GtkWidget* g, GdkEvent*, gpointer data) {
    // Records when the window appeared, in the display's clock, for the type-ahead check and for
    // `WindowHandle::time_after_shown`.
    static_cast<Window*>(data)->type_ahead.shown(display_time(g));
    return FALSE;
}

// Keys reach the window before its focused control.
gboolean on_window_key(GtkWidget*, GdkEventKey* ev, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    // A key the type-ahead refuses for its time is swallowed before any control sees it.
    if (!w.type_ahead.take(ev->time)) return TRUE;
    // Any other key is passed on to the focused control.
    if (ev->keyval != GDK_KEY_Escape) return FALSE;
    // Escape closes the model just as the close button does.
    w.d.close();
    after_action(w);
    return TRUE;
}

// Returns FALSE so the motion still reaches the widgets under the pointer.
gboolean on_motion(GtkWidget*, GdkEventMotion* ev, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.d.mouse_move(ev->time);
    after_action(w);
    return FALSE;
}

gboolean on_button(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    // Only single presses of buttons 1 to 3 count; double and triple clicks come as other event
    // types.
    if (ev->type == GDK_BUTTON_PRESS && ev->button >= 1 && ev->button <= 3) {
        w.d.mouse_button(ev->time);
        after_action(w);
    }
    return FALSE;
}

// The close button only tells the model. The window itself is destroyed by `show()` or
// `hide_modeless()` once the caller is done with it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.d.close();
    after_action(w);
    return TRUE;  // the window goes when its caller is done with it
}

// Called each timer interval. When the model has finished, the id is cleared first and the source
// ends by returning `G_SOURCE_REMOVE`.
gboolean on_tick(gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.d.tick();
    if (w.d.finished()) w.timer = 0;
    after_action(w);
    return w.d.finished() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Builds the widget for one control and connects its handlers with the `Window` as data. The
// `Window` must therefore outlive the widget, which `destroy()` takes care of before the `Window`
// goes away.
GtkWidget* make_widget(Window& w, const Control& c) {
    GtkWidget* g = nullptr;
    switch (c.kind) {
        case Kind::label:
            g = gtk_label_new(c.text.c_str());
            gtk_label_set_xalign(GTK_LABEL(g), 0);
            gtk_label_set_line_wrap(GTK_LABEL(g), TRUE);
            break;
        case Kind::edit:
        case Kind::password:
            g = gtk_entry_new();
            gtk_entry_set_width_chars(GTK_ENTRY(g), 32);
            // Password fields hide what is typed.
            gtk_entry_set_visibility(GTK_ENTRY(g), c.kind == Kind::edit);
            g_signal_connect(g, "insert-text", G_CALLBACK(on_insert), &w);
            g_signal_connect(g, "changed", G_CALLBACK(on_changed), &w);
            g_signal_connect_after(g, "activate", G_CALLBACK(on_activate), &w);
            break;
        case Kind::button:
            g = gtk_button_new_with_label(c.text.c_str());
            g_signal_connect(g, "clicked", G_CALLBACK(on_clicked), &w);
            // A button must be allowed to be the default before `build()` can make it the window's
            // default.
            gtk_widget_set_can_default(g, c.is_default);
            break;
        case Kind::list:
            g = gtk_combo_box_text_new();
            for (const std::string& item : c.items)
                gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(g), item.c_str());
            // -1 leaves no entry active.
            gtk_combo_box_set_active(GTK_COMBO_BOX(g), c.selected);
            // Recording the items shown keeps the first `sync_list` from rebuilding the combo.
            w.list_items[c.id] = c.items;
            g_signal_connect(g, "changed", G_CALLBACK(on_combo), &w);
            break;
        case Kind::tree: {
            Window::TreeShown& t = w.trees[c.id];
            // Two columns: text and item index, as in `TreeColumn`.
            t.store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_INT);
            // Matching fill count, so the first `sync_tree` adds rows without clearing.
            t.fills = c.fills;
            g = gtk_tree_view_new_with_model(GTK_TREE_MODEL(t.store));
            g_object_unref(t.store);  // the view holds it
            gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(g), FALSE);
            gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(g), -1, "",
                                                        gtk_cell_renderer_text_new(), "text",
                                                        kTextColumn, nullptr);
            // Expanding asks the model first, through `on_test_expand`.
            g_signal_connect(g, "test-expand-row", G_CALLBACK(on_test_expand), &w);
            g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(g)), "changed",
                             G_CALLBACK(on_tree_selection), &w);
            break;
        }
        case Kind::spin:
            // The spin button's range is the control's min to max, stepping by 1.
            g = gtk_spin_button_new_with_range(c.min, c.max, 1);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(g), c.value);
            g_signal_connect(g, "value-changed", G_CALLBACK(on_spin), &w);
            // Connected after the spin button's own handler, as in the comment above
            // `on_activate`.
            g_signal_connect_after(g, "activate", G_CALLBACK(on_activate), &w);
            break;
        case Kind::progress:
            g = gtk_progress_bar_new();
            gtk_widget_set_hexpand(g, TRUE);
            break;
        case Kind::text: {
            g = gtk_text_view_new();
            gtk_text_view_set_editable(GTK_TEXT_VIEW(g), FALSE);
            gtk_text_view_set_monospace(GTK_TEXT_VIEW(g), TRUE);
            break;
        }
        case Kind::key_catcher:
            // A narrow entry whose keys all go to the model through `on_key`.
            g = gtk_entry_new();
            gtk_entry_set_width_chars(GTK_ENTRY(g), 4);
            g_signal_connect(g, "key-press-event", G_CALLBACK(on_key), &w);
            break;
        case Kind::tabs:
            g = gtk_notebook_new();
            for (const std::string& title : c.items)
                gtk_notebook_append_page(GTK_NOTEBOOK(g), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                                         gtk_label_new(title.c_str()));
            // Connected after the pages are appended, so the switch GTK makes to the first page
            // while building is not sent to the model.
            g_signal_connect(g, "switch-page", G_CALLBACK(on_page), &w);
            break;
    }
    // Every widget gets its id, even one with id -1 that the map leaves out.
    g_object_set_data(G_OBJECT(g), "id", GINT_TO_POINTER(c.id));
    if (c.id != -1) w.widgets[c.id] = g;
    return g;
}

// Builds the whole window on the user-interface thread and shows it. Controls with a negative row
// go to the button box at the bottom; each other row becomes a horizontal box in the body. Rows
// are stacked in the order their first control comes, not by row number.
void build(Window& w, bool modal, GtkWindow* owner) {
    w.win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.win), w.d.caption().c_str());
    // The caption drawn by the window itself, so pictures of it show it too.
    w.header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(w.header), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(w.win), w.header);
    // Placed by the window itself, since no window manager may be there to.
    if (owner != nullptr) {
        gtk_window_set_transient_for(GTK_WINDOW(w.win), owner);
        gtk_window_set_position(GTK_WINDOW(w.win), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(w.win), GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(GTK_WINDOW(w.win), FALSE);
    // The window is kept above others and cannot be resized.
    gtk_window_set_keep_above(GTK_WINDOW(w.win), TRUE);
    gtk_window_set_modal(GTK_WINDOW(w.win), modal);
    // Without these masks the window would get no motion or button events. The structure mask is
    // what delivers "map-event".
    gtk_widget_add_events(w.win,
                          GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(w.win, "map-event", G_CALLBACK(on_map), &w);
    g_signal_connect(w.win, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(w.win, "key-press-event", G_CALLBACK(on_window_key), &w);
    g_signal_connect(w.win, "motion-notify-event", G_CALLBACK(on_motion), &w);
    g_signal_connect(w.win, "button-press-event", G_CALLBACK(on_button), &w);

    w.body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(w.body), 12);
    gtk_container_add(GTK_CONTAINER(w.win), w.body);
    // Row boxes by row number. The reference taken below creates an empty slot for a row on first
    // sight.
    std::map<int, GtkWidget*> rows;
    // Buttons are right-aligned in a box of their own.
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    for (const Control& c : w.d.controls()) {
        GtkWidget* g = make_widget(w, c);
        if (c.row < 0) {
            gtk_container_add(GTK_CONTAINER(buttons), g);
            continue;
        }
        GtkWidget*& row = rows[c.row];
        if (row == nullptr) {
            row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            // Whether a row grows in height is decided by the first control placed in it.
            gtk_box_pack_start(GTK_BOX(w.body), row,
                               c.kind == Kind::text || c.kind == Kind::tree, TRUE, 0);
        }
        // Texts in one row read as one line; other controls keep apart.
        GList* in_row = gtk_container_get_children(GTK_CONTAINER(row));
        // Checked before the control's own label is added, so a label does not count as a control
        // already in the row.
        const bool first = in_row == nullptr;
        g_list_free(in_row);
        // A label given with the control precedes it in the same row.
        if (!c.label.empty()) {
            GtkWidget* l = gtk_label_new(c.label.c_str());
            gtk_label_set_xalign(GTK_LABEL(l), 0);
            gtk_widget_set_margin_end(l, 6);
            gtk_box_pack_start(GTK_BOX(row), l, FALSE, FALSE, 0);
        }
        // Text views and trees sit in a scrolled window of fixed size, and the scroller is what
        // gets packed.
        if (c.kind == Kind::text || c.kind == Kind::tree) {
            GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
            if (c.kind == Kind::text)
                gtk_widget_set_size_request(scroll, 560, 360);
            else
                gtk_widget_set_size_request(scroll, 420, 280);
            gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
            gtk_container_add(GTK_CONTAINER(scroll), g);
            g = scroll;
        }
        // A spacing margin goes on every non-label control that is not first in its row.
        if (!first && c.kind != Kind::label) gtk_widget_set_margin_start(g, 6);
        // Buttons and labels keep their natural width; other controls share the row's spare width.
        const bool grow = c.kind != Kind::button && c.kind != Kind::label;
        gtk_box_pack_start(GTK_BOX(row), g, grow, grow, 0);
    }
    // Packed at the end, so the buttons stay at the bottom however the body grows.
    gtk_box_pack_end(GTK_BOX(w.body), buttons, FALSE, FALSE, 0);
    // With several default controls, the last one becomes the window's default.
    for (const Control& c : w.d.controls())
        if (c.is_default) gtk_window_set_default(GTK_WINDOW(w.win), widget(w, c.id));
    // A model with a positive interval gets a periodic tick; 0 or less gets none.
    if (const int ms = w.d.timer_interval_ms(); ms > 0) w.timer = g_timeout_add(ms, on_tick, &w);
    // Because `shown` still holds its start value, this first sync writes every widget before the
    // window appears.
    sync(w);
    gtk_widget_show_all(w.win);
    // The focus is set after `show_all`, since only shown widgets can take it. Pending events are
    // then processed so the window is mapped and drawn before this returns.
    focus_first_field(w);
    while (gtk_events_pending()) gtk_main_iteration();
}

// The timer goes first, so no tick reaches the model's widgets during or after their destruction.
// Pending events are drained, so nothing queued for the window runs later.
void destroy(Window& w) {
    if (w.timer != 0) g_source_remove(w.timer);
    w.timer = 0;
    gtk_widget_destroy(w.win);
    w.win = nullptr;
    while (gtk_events_pending()) gtk_main_iteration();
}

// Draws the window into an ARGB image and writes it as name.png in the screenshot directory,
// creating the directory. It does nothing without a directory or a window.
void screenshot(Window& w, const std::string& name) {
    const std::string dir = driver::screenshot_dir();
    if (dir.empty() || w.win == nullptr) return;
    while (gtk_events_pending()) gtk_main_iteration();
    // A text change leaves a resize waiting for the next frame: lay out now.
    gtk_container_check_resize(GTK_CONTAINER(w.win));
    const int width = gtk_widget_get_allocated_width(w.win);
    const int height = gtk_widget_get_allocated_height(w.win);
    // A window not yet laid out reports 1 by 1, which gives no useful picture.
    if (width <= 1 || height <= 1) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    gtk_widget_draw(w.win, cr);
    cairo_destroy(cr);
    std::filesystem::create_directories(dir);
    cairo_surface_write_to_png(s, (dir + "/" + name + ".png").c_str());
    cairo_surface_destroy(s);
}

// Builds a synthetic event for the widget's GDK window. The window is referenced because freeing
// the event releases it. A device from the default seat is attached; any type other than key press
// or motion becomes a press of button 1.
GdkEvent* event_for(GtkWidget* g, GdkEventType type, std::uint32_t time_ms) {
    GdkEvent* ev = gdk_event_new(type);
    GdkWindow* gw = gtk_widget_get_window(g);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(g));
    switch (type) {
        case GDK_KEY_PRESS:
            ev->key.window = GDK_WINDOW(g_object_ref(gw));
            ev->key.time = time_ms;
            gdk_event_set_device(ev, gdk_seat_get_keyboard(seat));
            break;
        case GDK_MOTION_NOTIFY:
            ev->motion.window = GDK_WINDOW(g_object_ref(gw));
            ev->motion.time = time_ms;
            gdk_event_set_device(ev, gdk_seat_get_pointer(seat));
            break;
        default:
            ev->button.window = GDK_WINDOW(g_object_ref(gw));
            ev->button.time = time_ms;
            ev->button.button = 1;
            gdk_event_set_device(ev, gdk_seat_get_pointer(seat));
    }
    return ev;
}

// A key pressed as the display delivers it: to the window, which hands it to
// its focused control. Key bindings look keys up by their key code.
void press_key(Window& w, guint keyval, std::uint32_t time_ms) {
    // The event goes through `gtk_main_do_event` to the toplevel, as the display's own keys do.
    // The keycode and group come from the first keymap entry for the keyval; a keyval with no
    // entry keeps keycode 0.
    GdkEvent* ev = event_for(w.win, GDK_KEY_PRESS, time_ms);
    ev->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(w.win)),
                                          keyval, &keys, &n) &&
        n > 0) {
        ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        ev->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gtk_main_do_event(ev);
    gdk_event_free(ev);
}

// A script's hands on real widgets: every action goes through the widget,
// every answer is read back from it.
class WindowHandle : public DialogHandle {
  public:
    // Each method hops to the user-interface thread through `on_ui` and waits there, so a script
    // runs on the caller's thread while GTK keeps running.
    explicit WindowHandle(Window& w) : w_(w) {}
    // Read straight from the model, without hopping threads.
    int template_id() override { return w_.d.template_id(); }
    // The caption the window draws in its own title bar.
    std::string caption() override {
        return on_ui([&] {
            const gchar* title = gtk_header_bar_get_title(GTK_HEADER_BAR(w_.header));
            return std::string(title != nullptr ? title : "");
        });
    }
    bool finished() override {
        return on_ui([&] { return w_.d.finished(); });
    }
    bool active() override {
        // The body's sensitivity reflects the model's active flag as last synced.
        return on_ui([&] { return bool(gtk_widget_get_sensitive(w_.body)); });
    }
    // Inserts one character at a time at the end, so `on_insert` judges each one. The result is
    // false if any character left the text unchanged. For example, typing "ab" into a field that
    // refuses "b" leaves "a" and returns false.
    bool type(int id, const std::string& s) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr || !GTK_IS_ENTRY(g) || !gtk_widget_is_sensitive(g)) return false;
            bool all = true;
            for (const std::string& ch : utf8_chars_of(s)) {
                const std::string before = gtk_entry_get_text(GTK_ENTRY(g));
                // The end position is counted in characters, not bytes.
                gint pos = static_cast<gint>(g_utf8_strlen(before.c_str(), -1));
                gtk_editable_insert_text(GTK_EDITABLE(g), ch.c_str(), -1, &pos);
                if (before == gtk_entry_get_text(GTK_ENTRY(g))) all = false;
            }
            return all;
        });
    }
    // Setting the text emits "changed", so the model sees it and `sync()` may rewrite it. The
    // answer is whether the field still holds `s` afterwards.
    bool replace(int id, const std::string& s) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr || !GTK_IS_ENTRY(g) || !gtk_widget_is_sensitive(g)) return false;
            gtk_entry_set_text(GTK_ENTRY(g), s.c_str());
            return s == gtk_entry_get_text(GTK_ENTRY(g));
        });
    }
    // `gtk_button_clicked` emits "clicked", which reaches the model through `on_clicked`.
    bool press(int id) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr || !GTK_IS_BUTTON(g) || !gtk_widget_is_sensitive(g)) return false;
            gtk_button_clicked(GTK_BUTTON(g));
            return true;
        });
    }
    bool select(int id, int index) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr || !gtk_widget_is_sensitive(g)) return false;
            // Expanding to the item's row makes it visible. Setting the cursor selects it, which
            // reaches the model through `on_tree_selection`. The result is read from the model.
            if (GTK_IS_TREE_VIEW(g)) {
                GtkTreePath* path = tree_path(id, index);
                if (path == nullptr) return false;
                gtk_tree_view_expand_to_path(GTK_TREE_VIEW(g), path);
                gtk_tree_view_set_cursor(GTK_TREE_VIEW(g), path, nullptr, FALSE);
                gtk_tree_path_free(path);
                return w_.d.find(id)->selected == index;
            }
            // Notebooks and combos report success without reading anything back. The widget's own
            // signal passes the change to the model.
            if (GTK_IS_NOTEBOOK(g))
                gtk_notebook_set_current_page(GTK_NOTEBOOK(g), index);
            else
                gtk_combo_box_set_active(GTK_COMBO_BOX(g), index);
            return true;
        });
    }
    bool set_value(int id, int v) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr || !GTK_IS_SPIN_BUTTON(g) || !gtk_widget_is_sensitive(g)) return false;
            // GTK clamps the value to the spin button's range before "value-changed" reaches
            // `on_spin`.
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(g), v);
            return true;
        });
    }
    bool expand(int id, int index) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr || !GTK_IS_TREE_VIEW(g) || !gtk_widget_is_sensitive(g)) return false;
            GtkTreePath* path = tree_path(id, index);
            if (path == nullptr) return false;
            // Opening the row emits "test-expand-row", so the model has listed the item before
            // this returns. The result is read from the model: true for a non-leaf item that is
            // now listed.
            gtk_tree_view_expand_row(GTK_TREE_VIEW(g), path, FALSE);
            gtk_tree_path_free(path);
            const Control* c = w_.d.find(id);
            return !c->nodes[std::size_t(index)].leaf && c->nodes[std::size_t(index)].listed;
        });
    }
    void close() override {
        on_ui([&] {
            // Closing emits "delete-event", which goes through `on_delete`. Pending events are
            // then handled before the script continues.
            gtk_window_close(GTK_WINDOW(w_.win));
            while (gtk_events_pending()) gtk_main_iteration();
            return 0;
        });
    }
    void enter(int id) override {
        on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr || !GTK_IS_ENTRY(g) || !gtk_widget_is_sensitive(g)) return 0;
            // The field takes the focus first, so the Return that the window hands on activates
            // this field.
            gtk_widget_grab_focus(g);
            press_key(w_, GDK_KEY_Return, time_after_shown(kUsersPaceMs));
            return 0;
        });
    }
    void escape() override {
        on_ui([&] {
            press_key(w_, GDK_KEY_Escape, time_after_shown(kUsersPaceMs));
            return 0;
        });
    }
    // '\r' becomes Return and 27 becomes Escape; other characters map to their keyval. A negative
    // offset wraps in unsigned arithmetic to an earlier time: shown at 5000 and -200 gives 4800.
    void keystroke(unsigned ch, int ms_after_shown) override {
        on_ui([&] {
            const guint keyval = ch == '\r' ? GDK_KEY_Return
                                 : ch == 27 ? GDK_KEY_Escape
                                            : gdk_unicode_to_keyval(ch);
            press_key(w_, keyval, time_after_shown(ms_after_shown));
            settle_buttons();
            return 0;
        });
    }
    void key(unsigned ch, std::uint32_t t) override {
        on_ui([&] {
            // Goes straight to the key catcher with the given time, bypassing the window's handler
            // and its type-ahead check. Without a catcher nothing happens.
            GtkWidget* g = catcher();
            if (g == nullptr) return 0;
            GdkEvent* ev = event_for(g, GDK_KEY_PRESS, t);
            ev->key.keyval = ch == 27 ? GDK_KEY_Escape : gdk_unicode_to_keyval(ch);
            gtk_widget_event(g, ev);
            gdk_event_free(ev);
            return 0;
        });
    }
    // Pointer events go to the window itself, through `on_motion` or `on_button`.
    void mouse_move(std::uint32_t t) override { pointer(GDK_MOTION_NOTIFY, t); }
    void mouse_button(std::uint32_t t) override { pointer(GDK_BUTTON_PRESS, t); }
    void tick() override {
        on_ui([&] {
            // Drives the model's tick directly, without the timer.
            w_.d.tick();
            after_action(w_);
            return 0;
        });
    }
    bool enabled(int id) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            // `gtk_widget_is_sensitive` also takes the parents into account, so an inactive body
            // makes every control read as disabled.
            return g != nullptr && gtk_widget_is_sensitive(g);
        });
    }
    std::string text(int id) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr) return std::string();
            // Spin buttons and key catchers are entries too, so their shown text is what comes
            // back.
            if (GTK_IS_ENTRY(g)) return std::string(gtk_entry_get_text(GTK_ENTRY(g)));
            if (GTK_IS_LABEL(g)) return std::string(gtk_label_get_text(GTK_LABEL(g)));
            if (GTK_IS_BUTTON(g)) return std::string(gtk_button_get_label(GTK_BUTTON(g)));
            if (GTK_IS_TEXT_VIEW(g)) {
                GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g));
                GtkTextIter a, z;
                gtk_text_buffer_get_bounds(b, &a, &z);
                gchar* t = gtk_text_buffer_get_text(b, &a, &z, FALSE);
                std::string out(t);
                g_free(t);
                return out;
            }
            return std::string();
        });
    }
    int value(int id) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr) return 0;
            if (GTK_IS_SPIN_BUTTON(g)) return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(g));
            if (GTK_IS_PROGRESS_BAR(g)) {
                const Control* c = w_.d.find(id);
                // Rebuilt from the bar's fraction times the model's max, rounded. For example,
                // 0.25 of 120 gives 30; an unknown control's max counts as 0.
                return static_cast<int>(std::lround(
                    gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(g)) * (c ? c->max : 0)));
            }
            return 0;
        });
    }
    int max(int id) override {
        return on_ui([&] {
            const Control* c = w_.d.find(id);
            return c ? c->max : 0;
        });
    }
    int selected(int id) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            if (g == nullptr) return -1;
            if (GTK_IS_NOTEBOOK(g)) return gtk_notebook_get_current_page(GTK_NOTEBOOK(g));
            if (GTK_IS_TREE_VIEW(g)) {
                GtkTreeModel* model = nullptr;
                GtkTreeIter row;
                GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(g));
                return gtk_tree_selection_get_selected(selection, &model, &row)
                           ? tree_index(model, &row)
                           : -1;
            }
            // For any other widget, the combo's active entry; -1 when none is active.
            return gtk_combo_box_get_active(GTK_COMBO_BOX(g));
        });
    }
    std::vector<std::string> items(int id) override {
        return on_ui([&] {
            GtkWidget* g = widget(w_, id);
            std::vector<std::string> out;
            if (g == nullptr || !GTK_IS_COMBO_BOX(g)) return out;
            GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(g));
            GtkTreeIter row;
            for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
                 more = gtk_tree_model_iter_next(model, &row)) {
                gchar* text = nullptr;
                // Column 0 of a text combo's model holds each entry's text.
                gtk_tree_model_get(model, &row, 0, &text, -1);
                out.emplace_back(text != nullptr ? text : "");
                g_free(text);
            }
            return out;
        });
    }
    // The rows the tree shows, each at its item's index, with the parent
    // it is shown under.
    std::vector<TreeNode> nodes(int id) override {
        return on_ui([&] {
            std::vector<TreeNode> out;
            GtkWidget* g = widget(w_, id);
            const Control* c = w_.d.find(id);
            if (g == nullptr || !GTK_IS_TREE_VIEW(g) || c == nullptr) return out;
            // One entry per model item. Items without a row keep default values.
            out.resize(c->nodes.size());
            // Rows are read from the top level down, with -1 as the parent of top-level rows.
            read_rows(gtk_tree_view_get_model(GTK_TREE_VIEW(g)), nullptr, -1, out);
            // Whether an item can ever have items under it, no row shows.
            for (std::size_t i = 0; i < out.size(); ++i) out[i].leaf = c->nodes[i].leaf;
            return out;
        });
    }
    void screenshot(const std::string& name) override {
        on_ui([&] {
            gorget::screenshot(w_, name);
            return 0;
        });
    }
    bool centred() override {
        return on_ui([&] {
            // Waits until the window was mapped, and so placed.
            time_after_shown(0);  // placed by then
            GdkWindow* window = gtk_widget_get_window(w_.win);
            GdkRectangle frame, area;
            // The frame extents include the decorations, which is what is compared with the
            // owner's frame or with the monitor.
            gdk_window_get_frame_extents(window, &frame);
            if (GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(w_.win)))
                gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(owner)), &area);
            else
                gdk_monitor_get_geometry(
                    gdk_display_get_monitor_at_window(gtk_widget_get_display(w_.win), window),
                    &area);
            const auto apart = [](int at, int size, int area_at, int area_size) {
                return std::abs((at + size / 2) - (area_at + area_size / 2));
            };
            // Both centres must agree within one pixel on each axis. For example, a frame at x 100
            // of width 200 has its centre at 200, as has an area at 0 of width 400.
            return apart(frame.x, frame.width, area.x, area.width) <= 1 &&
                   apart(frame.y, frame.height, area.y, area.height) <= 1;
        });
    }

  private:
    // Enter and Escape of a script come as a user's would, long after the
    // window was shown.
    static constexpr int kUsersPaceMs = 10 * TypeAhead::kSettleMs;

    // Runs `f` on the user-interface thread and returns its result. `r` is default-constructed
    // here and assigned there; the blocking `invoke` keeps it alive. The result type must be
    // default-constructible, which is why void lambdas return 0.
    template <class F>
    auto on_ui(F f) -> decltype(f()) {
        decltype(f()) r{};
        ui().invoke([&] { r = f(); });
        return r;
    }
    // A button a key pressed is shown pressed for a moment before it acts:
    // the key has done its work once no button is held down.
    void settle_buttons() {
        // Runs the loop while any button shows the active state, so this returns only once no
        // button is held down.
        for (const auto& [id, g] : w_.widgets)
            while (GTK_IS_BUTTON(g) && (gtk_widget_get_state_flags(g) & GTK_STATE_FLAG_ACTIVE) != 0)
                gtk_main_iteration();
    }
    // On the user-interface thread: the display's time ms after the window
    // was shown, once it was.
    std::uint32_t time_after_shown(int ms) {
        while (!w_.type_ahead.shown_at()) gtk_main_iteration();
        return *w_.type_ahead.shown_at() + static_cast<std::uint32_t>(ms);
    }
    // The path of a tree item's row, or null.
    GtkTreePath* tree_path(int id, int index) {
        // Null for an unknown tree or an index past the rows shown. A path returned here must be
        // freed by the caller.
        const auto it = w_.trees.find(id);
        if (it == w_.trees.end() || index < 0 || std::size_t(index) >= it->second.rows.size())
            return nullptr;
        return gtk_tree_model_get_path(GTK_TREE_MODEL(it->second.store),
                                       &it->second.rows[std::size_t(index)]);
    }
    // Walks the shown rows depth first. Each row is written at its item index with its parent's
    // index; placeholders and out-of-range indexes are skipped.
    static void read_rows(GtkTreeModel* model, GtkTreeIter* parent, int parent_index,
                          std::vector<TreeNode>& out) {
        GtkTreeIter row;
        for (bool more = gtk_tree_model_iter_children(model, &row, parent); more;
             more = gtk_tree_model_iter_next(model, &row)) {
            const int index = tree_index(model, &row);
            if (index < 0 || std::size_t(index) >= out.size()) continue;
            gchar* text = nullptr;
            gtk_tree_model_get(model, &row, kTextColumn, &text, -1);
            TreeNode& node = out[std::size_t(index)];
            node.text = text != nullptr ? text : "";
            g_free(text);
            node.parent = parent_index;
            // An item with its placeholder still under it was not listed.
            GtkTreeIter first;
            // A row counts as listed when it has no children, or when its first child is a real
            // item rather than the placeholder.
            node.listed = !gtk_tree_model_iter_children(model, &first, &row) ||
                          tree_index(model, &first) >= 0;
            read_rows(model, &row, index, out);
        }
    }
    // Splits the text into one string per UTF-8 character. For example, "añ" gives "a" and the two
    // bytes of "ñ".
    static std::vector<std::string> utf8_chars_of(const std::string& s) {
        std::vector<std::string> out;
        for (const gchar* p = s.c_str(); *p != '\0'; p = g_utf8_next_char(p))
            out.emplace_back(p, g_utf8_next_char(p) - p);
        return out;
    }
    GtkWidget* catcher() {
        // The first key catcher in the model's order, or null.
        for (const Control& c : w_.d.controls())
            if (c.kind == Kind::key_catcher) return widget(w_, c.id);
        return nullptr;
    }
    void pointer(GdkEventType type, std::uint32_t t) {
        on_ui([&] {
            GdkEvent* ev = event_for(w_.win, type, t);
            gtk_widget_event(w_.win, ev);
            gdk_event_free(ev);
            return 0;
        });
    }
    Window& w_;
};

// The renderer on GTK. Modal dialogs block their caller in `show()`, while modeless ones stay in
// `modeless_` until hidden. Every widget call goes through the user-interface thread.
class GtkRenderer : public Renderer {
  public:
    void run(Dialog& d) override { show(d, nullptr); }

    // Shows d above owner (none: centred on the screen) until it ends.
    static void show(Dialog& d, GtkWindow* owner) {
        driver_book::seen_dialog(d.template_id());
        // The `Window` lives on this stack. Every handler points at it, so it is destroyed on the
        // user-interface thread before this returns.
        Window w(d);
        d.attach(&w);
        if (ui().here()) {
            run_inside(w, owner);
            d.attach(nullptr);
            return;
        }
        ui().invoke([&] {
            // The model opens before its widgets are built, so `build()` draws the opened state.
            d.open();
            build(w, true, owner);
            screenshot(w, "dialog-" + std::to_string(d.template_id()));
        });
        // The script runs on this thread, and each of its handle calls hops over. The
        // user-interface loop therefore keeps running between steps.
        if (std::optional<Script> script = driver_book::next_script()) {
            WindowHandle handle(w);
            (*script)(handle);
            // A dialog its script left open is recorded as a failure and closed. `after_action`
            // then syncs and, once the model has finished, sets `done` for the wait below.
            ui().invoke([&] {
                if (!d.finished()) {
                    driver_book::failed("dialog " + std::to_string(d.template_id()) +
                                        " left open by its script");
                    d.close();
                }
                after_action(w);
            });
        }
        {
            std::unique_lock guard(w.lock);
            // Without a script this waits for the user to end the dialog.
            w.ended.wait(guard, [&] { return w.done; });
        }
        ui().invoke([&] { destroy(w); });
        d.attach(nullptr);
    }

    int message_box(const std::string& text, const std::string& caption, unsigned type) override {
        // A box asked outside any window has no owner and is centred on the screen.
        if (driver_book::has_box_answer()) return driver_book::take_box(text, caption, type);
        return show_box(nullptr, text, caption, type);
    }

    std::optional<std::string> save_file(const Host::SaveRequest& request) override {
        if (driver_book::has_file_answer())
            return driver_book::take_file(request.title, request.proposed_name);
        // Asked from inside a window's handler, the picker would wait for
        // the thread it runs on.
        if (ui().here()) {
            log_line("save picker cancelled: asked from inside another window");
            return std::nullopt;
        }
        std::optional<std::string> chosen;
        ui().invoke([&] {
            chosen = pick(nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, request.title, "", &request);
        });
        return chosen;
    }

    // Shows the dialog without waiting and plays no script. The window and its handle live on the
    // heap in `modeless_`; the handle is also published as `driver::modeless()`.
    void show_modeless(Dialog& d) override {
        driver_book::seen_dialog(d.template_id());
        auto w = std::make_unique<Window>(d);
        d.attach(w.get());
        ui().invoke([&] {
            d.open();
            build(*w, false, nullptr);
            screenshot(*w, "dialog-" + std::to_string(d.template_id()));
        });
        auto handle = std::make_unique<WindowHandle>(*w);
        driver_book::set_modeless(handle.get());
        const std::lock_guard guard(lock_);
        modeless_[&d] = {std::move(w), std::move(handle)};
    }

    void update_modeless(Dialog& d, const std::function<void()>& change) override {
        // Looked up under `lock_` before the hop. The change runs on the user-interface thread
        // even when the dialog is not shown, but only a shown window is resynced.
        Window* w = find(d);
        ui().invoke([&] {
            change();
            if (w != nullptr) after_action(*w);
        });
    }

    void hide_modeless(Dialog& d) override {
        // Taken out of the map under the lock. The window is destroyed on the user-interface
        // thread before `shown` frees it at the end of this scope.
        Shown shown;
        {
            const std::lock_guard guard(lock_);
            const auto it = modeless_.find(&d);
            if (it == modeless_.end()) return;
            shown = std::move(it->second);
            modeless_.erase(it);
        }
        // Cleared before destruction, so `driver::modeless()` stops handing out the handle first.
        driver_book::set_modeless(nullptr);
        ui().invoke([&] { destroy(*shown.window); });
        d.attach(nullptr);
    }

  private:
    // A modeless window with the handle published for it.
    struct Shown {
        std::unique_ptr<Window> window;
        std::unique_ptr<WindowHandle> handle;
    };
    // A dialog asked from a rule of another window (a PIN asked while a
    // tree item is listed) runs on this thread in a loop of its own until
    // it ends; the window below waits meanwhile.
    static void run_inside(Window& w, GtkWindow* owner) {
        w.d.open();
        build(w, true, owner);
        screenshot(w, "dialog-" + std::to_string(w.d.template_id()));
        if (std::optional<Script> script = driver_book::next_script()) {
            WindowHandle handle(w);
            (*script)(handle);
            if (!w.d.finished()) {
                driver_book::failed("dialog " + std::to_string(w.d.template_id()) +
                                    " left open by its script");
                w.d.close();
            }
        }
        // Syncs, and sets `done` when the model has finished.
        after_action(w);
        // Each iteration blocks until GTK has an event. Any handler that ends the model sets
        // `done`, ending this loop.
        for (;;) {
            {
                const std::lock_guard guard(w.lock);
                if (w.done) break;
            }
            gtk_main_iteration();
        }
        destroy(w);
    }
    Window* find(Dialog& d) {
        const std::lock_guard guard(lock_);
        const auto it = modeless_.find(&d);
        return it == modeless_.end() ? nullptr : it->second.window.get();
    }
    std::mutex lock_;
    std::map<Dialog*, Shown> modeless_;
};

// Runs the box through `show()` on any thread. A finished box yields its result; otherwise the
// cancel result for its type is returned.
int show_box(GtkWindow* owner, const std::string& text, const std::string& caption, unsigned type) {
    MessageBoxDialog box(text, caption, type);
    GtkRenderer::show(box, owner);
    return box.finished() ? box.result() : message_box_cancel_result(type);
}

}  // namespace

// The GTK renderer, or null when no display opens. The first call starts the user-interface
// thread, the failure is logged once, and one renderer is made and shared.
Renderer* gtk_renderer() {
    static std::once_flag logged;
    if (!ui().ready()) {
        std::call_once(logged, [] { log_line("GTK could not open the display"); });
        return nullptr;
    }
    static GtkRenderer* r = new GtkRenderer;
    return r;
}

}  // namespace gorget
