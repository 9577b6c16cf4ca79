#include "Broker/X11/AtspiVocabulary.hpp"

#include <cctype>

namespace vantora::broker::x11 {

using ipc::UIActionKind;

std::uint32_t interfaceBit(std::string_view name) {
    if (name == "org.a11y.atspi.Action") return kAction;
    if (name == "org.a11y.atspi.Component") return kComponent;
    if (name == "org.a11y.atspi.EditableText") return kEditableText;
    if (name == "org.a11y.atspi.Text") return kText;
    if (name == "org.a11y.atspi.Value") return kValue;
    return 0;
}

std::uint64_t statesOf(GVariant* words) {
    gsize count = 0;
    const auto* data = static_cast<const guint32*>(g_variant_get_fixed_array(words, &count, sizeof(guint32)));
    std::uint64_t states = 0;
    if (count > 0) states |= data[0];
    if (count > 1) states |= std::uint64_t(data[1]) << 32;
    return states;
}

bool placesInWindow(std::string_view toolkitName, std::string_view version) {
    // GTK 3 says "gtk", GTK 4 "GTK"; the major version tells them apart.
    auto lower = [](unsigned char c) { return char(std::tolower(c)); };
    if (toolkitName.size() != 3 || lower(toolkitName[0]) != 'g' || lower(toolkitName[1]) != 't' || lower(toolkitName[2]) != 'k') return false;
    int major = 0;
    for (char c : version) {
        if (c < '0' || c > '9') break;
        major = major * 10 + (c - '0');
        if (major > 1000) break;
    }
    return major >= 4;
}

RoleName roleName(AtspiRole role, std::uint64_t states) {
    switch (role) {
        case ATSPI_ROLE_APPLICATION: return {"AXApplication"};
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW: return {"AXWindow", "AXStandardWindow"};
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_FILE_CHOOSER:
        case ATSPI_ROLE_ALERT: return {"AXWindow", "AXDialog"};
        case ATSPI_ROLE_PUSH_BUTTON: return {"AXButton"};
        case ATSPI_ROLE_TOGGLE_BUTTON: return {"AXButton", "AXToggle"};
        case ATSPI_ROLE_CHECK_BOX: return {"AXCheckBox"};
        case ATSPI_ROLE_RADIO_BUTTON: return {"AXRadioButton"};
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_CAPTION: return {"AXStaticText"};
        case ATSPI_ROLE_HEADING: return {"AXHeading"};
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
            return hasState(states, ATSPI_STATE_MULTI_LINE) ? RoleName{"AXTextArea"} : RoleName{"AXTextField"};
        case ATSPI_ROLE_PASSWORD_TEXT: return {"AXTextField", "AXSecureTextField"};
        // A spin button is an entry with steppers: typed into like a text field.
        case ATSPI_ROLE_SPIN_BUTTON: return {"AXTextField", "AXIncrementor"};
        case ATSPI_ROLE_SLIDER: return {"AXSlider"};
        case ATSPI_ROLE_COMBO_BOX: return {"AXPopUpButton"};
        case ATSPI_ROLE_MENU_BAR: return {"AXMenuBar"};
        case ATSPI_ROLE_MENU: return {"AXMenu"};
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM: return {"AXMenuItem"};
        case ATSPI_ROLE_TOOL_BAR: return {"AXToolbar"};
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX: return {"AXList"};
        case ATSPI_ROLE_TABLE:
        case ATSPI_ROLE_TREE_TABLE:
        case ATSPI_ROLE_TREE: return {"AXTable"};
        case ATSPI_ROLE_LIST_ITEM:
        case ATSPI_ROLE_TABLE_CELL: return {"AXCell"};
        case ATSPI_ROLE_TABLE_ROW: return {"AXRow"};
        case ATSPI_ROLE_PAGE_TAB_LIST: return {"AXTabGroup"};
        case ATSPI_ROLE_PAGE_TAB: return {"AXRadioButton", "AXTab"};
        case ATSPI_ROLE_SCROLL_BAR: return {"AXScrollBar"};
        case ATSPI_ROLE_SCROLL_PANE: return {"AXScrollArea"};
        case ATSPI_ROLE_LINK: return {"AXLink"};
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON:
        case ATSPI_ROLE_DRAWING_AREA:
        case ATSPI_ROLE_CANVAS: return {"AXImage"};
        case ATSPI_ROLE_PROGRESS_BAR:
        case ATSPI_ROLE_LEVEL_BAR: return {"AXProgressIndicator"};
        case ATSPI_ROLE_SEPARATOR: return {"AXSplitter"};
        default: return {"AXGroup"};
    }
}

bool isEntry(AtspiRole role) {
    return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_SPIN_BUTTON ||
           role == ATSPI_ROLE_COMBO_BOX || role == ATSPI_ROLE_SLIDER;
}

bool isCommand(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_LINK: return true;
        default: return false;
    }
}

std::vector<UIActionKind> actionsOf(const Item& item) {
    std::vector<UIActionKind> out;
    bool acts = item.interfaces & kAction;
    switch (item.role) {
        case ATSPI_ROLE_MENU:
        case ATSPI_ROLE_COMBO_BOX:
            if (acts) out.push_back(UIActionKind::showMenu);
            break;
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_CHECK_BOX:
        case ATSPI_ROLE_RADIO_BUTTON:
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_LINK:
        case ATSPI_ROLE_PAGE_TAB:
        case ATSPI_ROLE_LIST_ITEM:
            if (acts) out.push_back(UIActionKind::press);
            break;
        default: break;
    }
    bool stepped = item.role == ATSPI_ROLE_SPIN_BUTTON || item.role == ATSPI_ROLE_SLIDER || item.role == ATSPI_ROLE_SCROLL_BAR;
    if (stepped && (item.interfaces & kValue)) {
        out.push_back(UIActionKind::increment);
        out.push_back(UIActionKind::decrement);
    }
    // Text is set on plain text fields only: a password field is never
    // written, and a document's paragraphs are not fields.
    bool field = item.role == ATSPI_ROLE_TEXT || item.role == ATSPI_ROLE_ENTRY;
    bool editable = field && (item.interfaces & kEditableText) && hasState(item.states, ATSPI_STATE_EDITABLE);
    if (editable || (item.role == ATSPI_ROLE_SPIN_BUTTON && (item.interfaces & kValue))) out.push_back(UIActionKind::setValue);
    return out;
}

}  // namespace vantora::broker::x11
