// The accessibility bus's roles, states and actions in the model's words,
// without a bus.
#include <gtest/gtest.h>

#include "Broker/X11/AtspiVocabulary.hpp"

namespace vantora::broker::x11 {
namespace {

using ipc::UIActionKind;

// Checks how an accessible object's role, interfaces and states turn into the model's role names
// and the actions offered on it. states() packs state numbers into one 64-bit set, a bit for each,
// and an empty list gives 0. The tests pass such sets to actionsOf, inside an Item, and to
// roleName directly.
std::uint64_t states(std::initializer_list<AtspiStateType> set) {
    std::uint64_t out = 0;
    // Widened before the shift: state numbers go past 31, where shifting a 32-bit integer would be
    // undefined.
    for (AtspiStateType state : set) out |= std::uint64_t(1) << unsigned(state);
    return out;
}

TEST(AtspiVocabulary, ActionsFollowTheRoleTheInterfacesAndTheStates) {
    struct Case {
        const char* what;
        AtspiRole role;
        std::uint32_t interfaces;
        std::uint64_t states;
        std::vector<UIActionKind> actions;
    } cases[] = {
        {"button", ATSPI_ROLE_PUSH_BUTTON, kAction, 0, {UIActionKind::press}},
        {"button without the action interface", ATSPI_ROLE_PUSH_BUTTON, 0, 0, {}},
        {"combo box", ATSPI_ROLE_COMBO_BOX, kAction, 0, {UIActionKind::showMenu}},
        {"editable entry", ATSPI_ROLE_ENTRY, kEditableText, states({ATSPI_STATE_EDITABLE}), {UIActionKind::setValue}},
        {"read-only entry", ATSPI_ROLE_ENTRY, kEditableText, 0, {}},
        {"editable multi-line text", ATSPI_ROLE_TEXT, kEditableText, states({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE}),
         {UIActionKind::setValue}},
        // Offered only what the broker accepts: never a password, never a document's paragraph.
        {"password field", ATSPI_ROLE_PASSWORD_TEXT, kEditableText, states({ATSPI_STATE_EDITABLE}), {}},
        {"editable paragraph", ATSPI_ROLE_PARAGRAPH, kEditableText | kText, states({ATSPI_STATE_EDITABLE}), {}},
        {"editable document", ATSPI_ROLE_DOCUMENT_TEXT, kEditableText | kText, states({ATSPI_STATE_EDITABLE}), {}},
        {"spin button", ATSPI_ROLE_SPIN_BUTTON, kValue, 0, {UIActionKind::increment, UIActionKind::decrement, UIActionKind::setValue}},
        {"slider", ATSPI_ROLE_SLIDER, kValue, 0, {UIActionKind::increment, UIActionKind::decrement}},
        {"label", ATSPI_ROLE_LABEL, kAction | kText, 0, {}},
    };
    // Each case starts from a fresh Item, so only the three fields set here can decide the result.
    // The actions are compared as a list, so their order counts too.
    for (const Case& c : cases) {
        Item item;
        item.role = c.role;
        item.interfaces = c.interfaces;
        item.states = c.states;
        EXPECT_EQ(actionsOf(item), c.actions) << c.what;
    }
}

TEST(AtspiVocabulary, RolesNameTheModelsRoleAndSubrole) {
    // A role without a subrole has a null pointer there, which must not reach the string; it
    // becomes empty, so an entry reads "AXTextField/".
    auto named = [](AtspiRole role, std::uint64_t states = 0) {
        RoleName name = roleName(role, states);
        return std::string(name.role) + "/" + (name.subrole ? name.subrole : "");
    };
    EXPECT_EQ(named(ATSPI_ROLE_PASSWORD_TEXT), "AXTextField/AXSecureTextField");
    EXPECT_EQ(named(ATSPI_ROLE_ENTRY), "AXTextField/");
    EXPECT_EQ(named(ATSPI_ROLE_TEXT, states({ATSPI_STATE_MULTI_LINE})), "AXTextArea/");
    // The subrole alone tells a spin button from a plain entry, as both are text fields in the
    // model.
    EXPECT_EQ(named(ATSPI_ROLE_SPIN_BUTTON), "AXTextField/AXIncrementor");
    EXPECT_EQ(named(ATSPI_ROLE_FRAME), "AXWindow/AXStandardWindow");
    EXPECT_EQ(named(ATSPI_ROLE_REDUNDANT_OBJECT), "AXGroup/") << "what has no model role is a group";
    EXPECT_TRUE(isCommand(ATSPI_ROLE_MENU_ITEM));
    EXPECT_FALSE(isCommand(ATSPI_ROLE_CHECK_BOX)) << "a box is ticked, never a deed";
}

}  // namespace
}  // namespace vantora::broker::x11
