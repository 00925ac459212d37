/*
 * Lets the user choose a key medium type and a folder or device path. medium_table lists each type
 * with a display name, a path prefix and a short name, and medium_type_of guesses a type from a
 * path by those short names. ChooserDialog builds the type list, the path field, a browse button
 * and OK/Cancel. apply_rules keeps the enabled states in line after construction, after each list
 * change and after each browse. The chosen type is the list selection, or is guessed from the path
 * text when nothing is selected.
 */
#include "ui/chooser.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/paths.h"
#include "ui/log.h"
#include "ui/strings.h"
#include "ui/text.h"

namespace gorget {

// Each row's type equals its index, so a list selection can index the table directly. Row 0 has an
// empty short name, so medium_type_of never matches it and returns it only as the fallback.
const std::array<MediumRow, 5>& medium_table() {
    static const std::array<MediumRow, 5> rows{{
        {0, "File System", "a:", ""},
        {1, "iButton(Dallas Semiconductors)", "ibutton:", "iButton"},
        {2, "eToken(Aladdin Knowledge)", "etoken:", "eToken"},
        {3, "ruToken(Activ Knowledge)", "rutoken:", "ruToken"},
        {4, "pkcs11(Knowledge)", "pkcs11:", "pkcs11"},
    }};
    return rows;
}

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// A case-insensitive substring search in table order: the first hit wins, and no hit gives 0. For
// example "PKCS11:slot" lowers to "pkcs11:slot" and gives 4.
std::int32_t medium_type_of(std::string_view path) {
    const std::string p = lower(path);
    for (const MediumRow& row : medium_table())
        if (*row.short_name != '\0' && p.find(lower(row.short_name)) != std::string::npos)
            return row.type;
    return 0;
}

ChooserDialog::ChooserDialog(const std::string& caption, const std::string& path, std::int32_t type,
                             std::size_t limit)
    : Dialog(kTemplate, caption) {
    add(Control{
        .id = kFrame, .kind = Kind::label, .text = ui_string(IDS_CONTAINER_FRAME), .row = 0});
    Control media{
        .id = kMedia, .kind = Kind::list, .label = "Тип ключевого носителя СКЗИ", .row = 1};
    for (const MediumRow& row : medium_table()) media.items.emplace_back(row.display_name);
    // With an empty path the caller's type picks the row; otherwise the path decides and type is
    // ignored. A start outside 0..4 leaves nothing selected.
    const std::int32_t start = path.empty() ? type : medium_type_of(path);
    media.selected = start >= 0 && start < std::int32_t(medium_table().size()) ? start : -1;
    add(std::move(media));
    add(Control{.id = kPath,
                .kind = Kind::edit,
                .text = path,
                .label = "Каталог ключевого носителя",
                .row = 2,
                .max_chars = limit});
    add(Control{.id = kBrowse, .kind = Kind::button, .text = "...", .row = 2});
    add(Control{.id = IDOK, .kind = Kind::button, .text = "OK", .row = -1, .is_default = true});
    add(Control{.id = IDCANCEL, .kind = Kind::button, .text = "Отмена", .row = -1});
    apply_rules();
}

// With nothing selected (-1), the type is guessed from the path text.
std::int32_t ChooserDialog::chosen_type() const {
    const int selected = find(kMedia)->selected;
    return selected >= 0 ? medium_table()[std::size_t(selected)].type
                         : medium_type_of(find(kPath)->text);
}

// Browse is enabled only for row 0 or when nothing is selected. OK needs a non-empty path.
void ChooserDialog::apply_rules() {
    const int selected = find(kMedia)->selected;
    enable(kBrowse, selected <= 0);
    enable(IDOK, !find(kPath)->text.empty());
}

// Picking a row replaces the path with that row's prefix, so row 4 gives "pkcs11:". Every change
// re-runs the rules.
void ChooserDialog::changed(int id) {
    if (id == kMedia) {
        const int selected = find(kMedia)->selected;
        if (selected >= 0) set_text(kPath, medium_table()[std::size_t(selected)].prefix);
    }
    apply_rules();
}

// Any id other than browse ends the dialog, and every id other than IDOK ends it as IDCANCEL.
void ChooserDialog::command(int id) {
    if (id == kBrowse)
        browse();
    else
        finish(id == IDOK ? IDOK : IDCANCEL);
}

void ChooserDialog::browse() {
    // Trailing slashes or backslashes are dropped, so "/keys//" becomes "/keys", while a lone "/"
    // stays.
    std::string start = find(kPath)->text;
    while (start.size() > 1 && (start.back() == '\\' || start.back() == '/')) start.pop_back();
    // The field shows the system's path in UTF-8; the file layer takes it in
    // code page 1251 and names the folder as the file system does. A folder
    // it cannot map (a device path) starts the picker in the current
    // directory.
    std::string from;
    std::string narrow_start;
    if (to_cp1251(start, narrow_start)) {
        const std::optional<cadb::OsPath> os = cadb::path_to_os(narrow_start);
        if (os && std::filesystem::is_directory(os->path)) from = os->path;
    }
    if (from.empty()) from = std::filesystem::current_path().string();
    const std::optional<std::string> chosen =
        host().browse_folder(ui_string(IDS_CHOOSE_FOLDER), ui_string(IDS_CONTAINER_FRAME), from);
    // A cancelled picker leaves the field unchanged.
    if (!chosen) return;
    // The chosen name is mapped back to code page 1251 and then to UTF-8 for display. A name that
    // does not map is logged and the field is kept.
    const std::optional<std::string> narrow = cadb::path_from_os(*chosen);
    if (!narrow) {
        log_line("chooser: folder " + *chosen + " has a name code page 1251 cannot hold");
        return;
    }
    const std::string system_path = from_cp1251(*narrow);
    const Control& field = *find(kPath);
    // max_chars 0 means no limit. An over-long folder is logged and not applied.
    if (field.max_chars != 0 && utf8_length(system_path) > field.max_chars) {
        log_line("chooser: folder " + *chosen + " does not fit the caller's path record");
        return;
    }
    set_text(kPath, system_path);
    apply_rules();
}

}  // namespace gorget
