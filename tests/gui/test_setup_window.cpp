// The setup window: fields, validation, language switch, save into settings and environment,
// and the secrets never shown in clear text.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest>

#include "core/env.hpp"
#include "gui_support.hpp"
#include "ui/i18n.hpp"
#include "ui/setup_window.hpp"

using namespace echolyte;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::on_modal;

namespace {

// Exactly 64 hex digits with no prefix. The validation rows build on that length: left(63) is one
// digit short, PK + "a" is one too many, and "0x" + PK is the accepted prefixed form. Changing its
// length would break those rows.
const QString PK =
    QStringLiteral("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
// "0x" plus 40 hex digits, 42 characters in all, so left(41) leaves 39 digits and adding one
// character makes 41. It differs from TRADER so that a mix-up of the two address fields shows up
// in the save test.
const QString WALLET = QStringLiteral("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
// 14 characters with both an underscore and a hyphen, so the accepted rows also cover the two
// characters that are neither letters nor digits.
const QString ALCHEMY = QStringLiteral("abcDEF_123-xyz");
const QString TRADER = QStringLiteral("0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359");

// Overwrites whatever the window pre-filled from saved settings, so a test that checks pre-filled
// values has to read them before calling this. The inputs are looked up by setting name on each
// call, which keeps it usable after a language switch has rebuilt the form.
void fill(ui::SetupWindow& w, const QString& pk, const QString& wallet, const QString& alchemy,
          const QString& trader) {
    w.inputs().at("PRIVATE_KEY")->setText(pk);
    w.inputs().at("WALLET_ADDRESS")->setText(wallet);
    w.inputs().at("ALCHEMY_KEY")->setText(alchemy);
    w.inputs().at("TARGET_WALLET")->setText(trader);
}

// Matches the whole visible text and returns the first hit in child order, or null. Where no
// catalogue entry exists the text is the key itself, which is why many tests look for "setup_btn".
// Several callers click the result directly, so the text they pass must exist in the language
// loaded at that point.
QPushButton* button_with_text(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Names a widget in failure messages, for example: QLabel "field_pk_label". The four classes do
// not derive from one another, so at most one cast succeeds and the order of the lines does not
// matter. Other widgets get an empty text.
QString describe(const QWidget* w) {
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<const QPushButton*>(w)) text = b->text();
    if (auto* c = qobject_cast<const QComboBox*>(w)) text = c->currentText();
    // The placeholder is used, not the typed text, so the content of a key field does not end up
    // in the test output.
    if (auto* e = qobject_cast<const QLineEdit*>(w)) text = e->placeholderText();
    // Both values go into a single arg() call, which replaces them in one pass; a percent sign
    // with a digit inside the first value is then not taken for a placeholder.
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(w->metaObject()->className()), text.left(40));
}

// The part of a selector where its text is drawn.
QRect combo_part(QComboBox* c, QStyle::SubControl part) {
    // The option is filled by hand because QComboBox::initStyleOption() is protected. The result
    // is in the selector's own coordinates and works for any sub-control: clipping() asks for the
    // edit field, drop_downs_show_their_arrow() for the arrow.
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.currentText = c->currentText();
    opt.subControls = QStyle::SC_All;
    return c->style()->subControlRect(QStyle::CC_ComboBox, &opt, part, c);
}

// Why the widget's text does not fit the room it was given; empty when it fits.
QString clipping(QWidget* w) {
    // Each kind of widget needs its own measure: wrapped labels by height, plain labels and
    // buttons by size hint, selectors by their widest item, inputs by their placeholder. The
    // returned reason carries the needed pixels so that a failure can be read without a
    // screenshot.
    const QSize size = w->size();
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->wordWrap()) {
            // A wrapped label can always trade width for height, so its size hint says little
            // here. What counts is the height its text takes at the width it really got.
            if (size.height() < l->heightForWidth(size.width()))
                return QStringLiteral("wrapped text needs %1 px, has %2")
                    .arg(l->heightForWidth(size.width()))
                    .arg(size.height());
            return {};
        }
    }
    // Labels arriving here do not wrap, since the wrapped ones have returned above.
    if (qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w)) {
        const QSize need = w->sizeHint();
        if (size.width() < need.width() || size.height() < need.height())
            return QStringLiteral("needs %1x%2, has %3x%4")
                .arg(need.width())
                .arg(need.height())
                .arg(size.width())
                .arg(size.height());
        return {};
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Every item is measured, not just the current one, because the user may choose any of
        // them. Only the edit field counts as room; the arrow and the frame take the rest of the
        // width.
        const int room = combo_part(c, QStyle::SC_ComboBoxEditField).width();
        for (int i = 0; i < c->count(); ++i) {
            const int need = c->fontMetrics().horizontalAdvance(c->itemText(i));
            if (need > room)
                return QStringLiteral("item %1 needs %2 px, has %3").arg(i).arg(need).arg(room);
        }
        return {};
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        const int need = e->fontMetrics().horizontalAdvance(e->placeholderText());
        const QMargins m = e->textMargins();
        // The padding and border are counted on both sides: an input 300 px wide without text
        // margins leaves 300 - 20 - 2 = 278 px. The figures are written out here, so they have to
        // follow any change to the input's style.
        if (need > e->width() - 2 * 10 - 2 - m.left() - m.right())  // padding 10, border 1
            return QStringLiteral("placeholder needs %1 px").arg(need);
    }
    return {};
}

// Checks every label, button, selector and input of the window: its text fits its geometry, it
// lies inside the window's width (and the fields' area for the scrolling fields), and it does not
// overlap another widget laid out beside it.
void check_layout(ui::SetupWindow& w) {
    // A failing QCOMPARE or QVERIFY2 returns from this function only, not from the test that
    // called it. Callers therefore ask QTest::currentTestFailed() afterwards and stop there
    // themselves.
    QCOMPARE(w.size(), QSize(520, 640));
    QWidget* viewport = w.form_area()->viewport();
    for (QWidget* c : w.findChildren<QWidget*>()) {
        // isVisibleTo() leaves out widgets that are hidden themselves, such as the error label
        // while there is no message; their geometry may be stale.
        if (!c->isVisibleTo(&w)) continue;
        if (!qobject_cast<QLabel*>(c) && !qobject_cast<QAbstractButton*>(c) &&
            !qobject_cast<QComboBox*>(c) && !qobject_cast<QLineEdit*>(c))
            continue;
        // Only direct children of the two laid-out containers are measured. Inner widgets, such as
        // those Qt creates inside a selector or scroll area, follow their owner's geometry.
        if (c->parentWidget() != w.form_area()->widget() && c->parentWidget() != w.centralWidget())
            continue;  // a part of a compound widget
        const QString why = clipping(c);
        QVERIFY2(why.isEmpty(), qPrintable(describe(c) + QStringLiteral(" is cut: ") + why));
        // Scrolling fields are measured against the viewport, the rest against the window. Only
        // the sideways position is checked, because a field below the visible part is normal and
        // can be scrolled to.
        const bool scrolls = viewport->isAncestorOf(c);
        QWidget* room = scrolls ? viewport : &w;
        const QRect r(c->mapTo(room, QPoint(0, 0)), c->size());
        // QRect::right() is left + width - 1, hence the strict comparison: a widget 100 px wide at
        // x = 420 in the 520 px window ends at 519 and passes, at x = 421 it ends at 520 and
        // fails.
        QVERIFY2(r.left() >= 0 && r.right() < room->width(),
                 qPrintable(describe(c) + QStringLiteral(" sticks out sideways")));
    }
    // geometry() is relative to the parent, so rectangles can be compared only between children of
    // the same parent. Each container gets its own list, and each pair is tested once because j
    // starts at i + 1.
    for (QWidget* parent : {w.centralWidget(), w.form_area()->widget()}) {
        QList<QWidget*> placed;
        for (QObject* o : parent->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            // Unlike the loop above, this takes any kind of widget. Separate windows parented here
            // are left out, since they may lie over the form.
            if (c && c->isVisibleTo(&w) && !c->isWindow()) placed << c;
        }
        for (int i = 0; i < placed.size(); ++i)
            for (int j = i + 1; j < placed.size(); ++j)
                QVERIFY2(!placed[i]->geometry().intersects(placed[j]->geometry()),
                         qPrintable(describe(placed[i]) + " overlaps " + describe(placed[j])));
    }
}

// True when the widget is wholly inside the visible part of the scrolling fields.
bool shown_in_form(ui::SetupWindow& w, QWidget* c) {
    // The rectangle must fit entirely, so a field with even one row of pixels scrolled out of view
    // does not count as shown. The widget has to be a descendant of the viewport, as mapTo()
    // requires.
    QWidget* viewport = w.form_area()->viewport();
    return viewport->rect().contains(QRect(c->mapTo(viewport, QPoint(0, 0)), c->size()));
}

}  // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test of the same name. init() and cleanup() run around every row. The settings files, the
// process environment and the loaded language are state outside the window, so each test sets up
// what it needs before building a window, which reads them on construction. Unless a test writes a
// catalogue, the expected texts are the bare keys.
class TestSetupWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;

  private Q_SLOTS:
    // A successful save also writes into the process environment, which would carry over into the
    // next test. Tests such as closing_without_saving_stores_nothing() rely on these variables
    // being absent at the start.
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        for (const char* k :
             {"PRIVATE_KEY", "WALLET_ADDRESS", "ALCHEMY_KEY", "TARGET_WALLET", "LANG"})
            core::unset_env(k);
    }
    // The windows are locals of the test functions, so they are gone before the environment they
    // read from is destroyed, also when a check fails and returns early.
    void cleanup() { m_env.reset(); }

    void fields_in_order_with_current_texts() {
        // Only some of the entries are present, so the test covers both cases: a translated text
        // where the key exists, and the key itself where it does not. The catalogue must be loaded
        // before get_setup_fields() is called, since the texts are taken from the current
        // language.
        m_env->write_catalogue("en", {{"field_pk_label", "Private key"},
                                      {"field_pk_hint", "Your wallet's key"},
                                      {"field_trader_guide", "Find the trader..."}});
        settings::load_language("en");
        const auto fields = ui::get_setup_fields();
        QCOMPARE(fields.size(), std::size_t{4});
        const char* keys[] = {"PRIVATE_KEY", "WALLET_ADDRESS", "ALCHEMY_KEY", "TARGET_WALLET"};
        for (std::size_t i = 0; i < 4; ++i) {
            QCOMPARE(fields[i].key, std::string(keys[i]));
            // Just the first field, the private key, is flagged as a password. The Alchemy key is
            // not, although its input is masked in another way;
            // secrets_are_masked_and_never_shown() checks that.
            QCOMPARE(fields[i].password, i == 0);
            QVERIFY(fields[i].required);
        }
        QCOMPARE(fields[0].label, QStringLiteral("Private key"));
        QCOMPARE(fields[0].hint, QStringLiteral("Your wallet's key"));
        QCOMPARE(fields[1].label, QStringLiteral("field_wallet_label"));
        QCOMPARE(fields[2].guide, QStringLiteral("field_alchemy_guide"));
        QCOMPARE(fields[3].guide, QStringLiteral("Find the trader..."));
    }

    void window_and_form() {
        ui::SetupWindow w([] {});
        QCOMPARE(w.windowTitle(), QStringLiteral("Echolyte — Setup"));
        // One fixed size: the fields scroll when they need more height.
        QCOMPARE(w.minimumSize(), QSize(520, 640));
        QCOMPARE(w.maximumSize(), QSize(520, 640));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(w.inputs().size(), std::size_t{4});
        QCOMPARE(w.inputs().at("WALLET_ADDRESS")->placeholderText(),
                 QStringLiteral("Enter field_wallet_label..."));
        QCOMPARE(w.inputs().at("WALLET_ADDRESS")->height(), 40);
        QVERIFY(button_with_text(&w, "setup_btn"));
        QCOMPARE(w.findChildren<QPushButton*>().size(), 5);  // four help buttons and save
        QVERIFY(!w.findChild<QPushButton*>("try-sandbox"));  // only when the opener offers it
        QCOMPARE(w.sig_combo()->count(), 4);
        // The data is the signature type, not the position: type 2 sits at index 0.
        QCOMPARE(w.sig_combo()->currentData().toInt(), 2);  // Polymarket Safe by default
        QCOMPARE(w.sig_combo()->currentText(), QStringLiteral("setup_sig_safe"));
        // Each choice explains itself, below the label and in the list.
        QCOMPARE(w.sig_help_label()->text(), QStringLiteral("setup_sig_safe_help"));
        // Index 3 holds the deposit type. Changing the index from code must refresh the
        // explanation just as a user's choice does.
        w.sig_combo()->setCurrentIndex(3);
        QCOMPARE(w.sig_help_label()->text(), QStringLiteral("setup_sig_deposit_help"));
        QCOMPARE(w.sig_combo()->itemData(1, Qt::ToolTipRole).toString(),
                 QStringLiteral("setup_sig_proxy_help"));
        QCOMPARE(w.lang_combo()->count(), 8);
        QCOMPARE(w.lang_combo()->itemData(6).toString(), QStringLiteral("ko"));
        QCOMPARE(w.lang_combo()->currentData().toString(), QStringLiteral("en"));
        QVERIFY(w.error_label()->text().isEmpty());
        // isVisibleTo() is needed because this window is never shown; isVisible() would be false
        // for every widget and prove nothing.
        QVERIFY(!w.error_label()->isVisibleTo(&w));
    }

    // Each row changes one thing about otherwise valid input, so the message can have only one
    // cause. Messages for missing values join label and text with a space, those for a bad address
    // or Alchemy key with a colon, and the one for a bad private key carries no label.
    void validation_data() {
        QTest::addColumn<QString>("pk");
        QTest::addColumn<QString>("wallet");
        QTest::addColumn<QString>("alchemy");
        QTest::addColumn<QString>("trader");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::addColumn<QString>("focus");    // key of the input that gets the focus
        const QString hex63 = PK.left(63);
        // Two fields are empty and two malformed, yet only the first field's message is expected:
        // one error is reported at a time.
        QTest::newRow("empty first field") << ""
                                           << ""
                                           << "bad"
                                           << "bad"
                                           << "⚠  field_pk_label setup_required"
                                           << "PRIVATE_KEY";
        // Three spaces count as missing, so the value is trimmed before the check for emptiness.
        QTest::newRow("blank trader") << PK << WALLET << ALCHEMY << "   "
                                      << "⚠  field_trader_label setup_required"
                                      << "TARGET_WALLET";
        // A lower-case 0x is optional in front of the key and is stored as typed; the next row
        // shows that 0X is refused.
        QTest::newRow("pk with 0x") << "0x" + PK << WALLET << ALCHEMY << TRADER << ""
                                    << "";
        QTest::newRow("pk with 0X")
            << "0X" + PK << WALLET << ALCHEMY << TRADER << "⚠  setup_invalid_pk"
            << "";
        QTest::newRow("pk 63") << hex63 << WALLET << ALCHEMY << TRADER << "⚠  setup_invalid_pk"
                               << "";
        QTest::newRow("pk 65") << PK + "a" << WALLET << ALCHEMY << TRADER << "⚠  setup_invalid_pk"
                               << "";
        // The length is right at 64, so only the last character can cause the refusal.
        QTest::newRow("pk not hex")
            << hex63 + "g" << WALLET << ALCHEMY << TRADER << "⚠  setup_invalid_pk"
            << "";
        // Nine characters, one below the shortest accepted length; the next row has ten and
        // passes.
        QTest::newRow("alchemy 9") << PK << WALLET << "abcdefgh_" << TRADER
                                   << "⚠  field_alchemy_label: setup_invalid_alchemy"
                                   << "";
        QTest::newRow("alchemy 10") << PK << WALLET << "abcdefgh_-" << TRADER << ""
                                    << "";
        // Eleven characters, long enough, so it is the dot that is refused.
        QTest::newRow("alchemy dot") << PK << WALLET << "abcdefgh.12" << TRADER
                                     << "⚠  field_alchemy_label: setup_invalid_alchemy"
                                     << "";
        QTest::newRow("wallet 39") << PK << WALLET.left(41) << ALCHEMY << TRADER
                                   << "⚠  field_wallet_label: setup_invalid_addr"
                                   << "";
        QTest::newRow("wallet 41") << PK << WALLET + "a" << ALCHEMY << TRADER
                                   << "⚠  field_wallet_label: setup_invalid_addr"
                                   << "";
        // mid(2) drops the "0x", which leaves all 40 digits in place and only the prefix wrong.
        QTest::newRow("trader 0X") << PK << WALLET << ALCHEMY << "0X" + TRADER.mid(2)
                                   << "⚠  field_trader_label: setup_invalid_addr"
                                   << "";
        // Whitespace around a value is accepted, a tab included, and validation() compares the
        // stored values with the trimmed ones.
        QTest::newRow("spaces around") << "  " + PK + " "
                                       << "\t" + WALLET << ALCHEMY + "  "
                                       << " " + TRADER << ""
                                       << "";
    }
    void validation() {
        QFETCH(QString, pk);
        QFETCH(QString, wallet);
        QFETCH(QString, alchemy);
        QFETCH(QString, trader);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        int completed = 0;
        ui::SetupWindow w([&] { ++completed; });
        w.show();
        // An input reports focus only in the active window, so the focus check further down needs
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        fill(w, pk, wallet, alchemy, trader);
        // Focus starts on a field that no row expects, so a row naming a focus key passes only if
        // the failed save really moved it.
        w.inputs().at("ALCHEMY_KEY")->setFocus();
        button_with_text(&w, "setup_btn")->click();
        if (message.isEmpty()) {
            // The callback must run exactly once, which a plain flag would not show.
            QCOMPARE(completed, 1);
            QVERIFY(!w.isVisible());
            const settings::Settings s = settings::load_env();
            QCOMPARE(QString::fromStdString(*s.find("PRIVATE_KEY")), pk.trimmed());
            QCOMPARE(QString::fromStdString(*s.find("WALLET_ADDRESS")), wallet.trimmed());
            QCOMPARE(QString::fromStdString(*s.find("TARGET_WALLET")), trader.trimmed());
        } else {
            QCOMPARE(w.error_label()->text(), message);
            QCOMPARE(completed, 0);
            QVERIFY(w.isVisible());
            // A refused form must leave no file behind, not even with the fields that were valid.
            QVERIFY(!QFile::exists(m_env->env_file()));
            QVERIFY(w.error_label()->isVisible());
            if (!focus.isEmpty()) {
                QLineEdit* input = w.inputs().at(focus.toStdString());
                // Focus may arrive through the event loop, so the check retries instead of looking
                // once.
                QTRY_VERIFY(input->hasFocus());
                QVERIFY(shown_in_form(w, input));  // scrolled to, wherever it was
            }
        }
    }

    void save_stores_settings_and_environment() {
        // The seed holds a comment, a setting this window does not edit and an old address. After
        // saving, BET_RATIO is kept, the address is replaced where it stood, the other values
        // follow, and the comment line is gone.
        m_env->write_env("# mine\nBET_RATIO=0.02\nWALLET_ADDRESS=0xold\n");
        int completed = 0;
        ui::SetupWindow w([&] { ++completed; });
        w.show();
        // Read before fill() overwrites it: the window starts with the saved address, even one
        // that would not pass validation.
        QCOMPARE(w.inputs().at("WALLET_ADDRESS")->text(), QStringLiteral("0xold"));
        fill(w, "0x" + PK, WALLET, ALCHEMY, TRADER);
        button_with_text(&w, "setup_btn")->click();
        QCOMPARE(completed, 1);
        QVERIFY(!w.isVisible());
        // The file holds the plain settings in order; the secrets never go into it.
        QCOMPARE(m_env->env_text(), QStringLiteral("BET_RATIO=0.02\nWALLET_ADDRESS=%1\n"
                                                   "TARGET_WALLET=%2\nSIGNATURE_TYPE=2\nLANG=en\n")
                                        .arg(WALLET, TRADER));
        // load_env() returns the private and Alchemy keys although the file checked above does not
        // contain them, so they are read back from outside that file.
        const settings::Settings s = settings::load_env();
        QCOMPARE(*s.find("PRIVATE_KEY"), ("0x" + PK).toStdString());
        QCOMPARE(*s.find("ALCHEMY_KEY"), ALCHEMY.toStdString());
        QCOMPARE(*s.find("LANG"), std::string("en"));
        // Saving also updates the running process, so code that reads the environment sees the new
        // values without a restart.
        QCOMPARE(core::env_raw("PRIVATE_KEY").value_or(""), ("0x" + PK).toStdString());
        QCOMPARE(core::env_raw("WALLET_ADDRESS").value_or(""), WALLET.toStdString());
        QCOMPARE(core::env_raw("ALCHEMY_KEY").value_or(""), ALCHEMY.toStdString());
        QCOMPARE(core::env_raw("TARGET_WALLET").value_or(""), TRADER.toStdString());
        QCOMPARE(core::env_raw("LANG").value_or(""), std::string("en"));
        QCOMPARE(core::env_raw("SIGNATURE_TYPE").value_or(""), std::string("2"));
    }

    // "shown" is a signature type while "picked" is a list index. With the types in the order 2,
    // 1, 0, 3, index 0 stores "2", index 1 stores "1", index 2 stores "0" and index 3 stores "3".
    void signature_type_choice_data() {
        QTest::addColumn<QByteArray>("saved");  // the SIGNATURE_TYPE line, empty: none
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("picked");  // index chosen before saving
        QTest::addColumn<QString>("stored");
        QTest::newRow("none: safe") << QByteArray() << 2 << 1 << "1";
        QTest::newRow("proxy kept") << QByteArray("SIGNATURE_TYPE=1") << 1 << 1 << "1";
        // Quotes around the saved value are removed before it is matched, so "0" in quotes selects
        // type 0.
        QTest::newRow("quoted plain key") << QByteArray("SIGNATURE_TYPE=\"0\"") << 0 << 2 << "0";
        QTest::newRow("deposit wallet") << QByteArray("SIGNATURE_TYPE=3") << 3 << 3 << "3";
        // A number outside the list falls back to type 2 instead of leaving the selector empty.
        QTest::newRow("unknown: safe") << QByteArray("SIGNATURE_TYPE=7") << 2 << 0 << "2";
    }
    void signature_type_choice() {
        QFETCH(QByteArray, saved);
        QFETCH(int, shown);
        QFETCH(int, picked);
        QFETCH(QString, stored);
        // Written before the window exists, because the saved type is read while it is being
        // built. An empty value writes no file at all, which is the first-run case.
        if (!saved.isEmpty()) m_env->write_env(saved + "\n");
        ui::SetupWindow w([] {});
        QCOMPARE(w.sig_combo()->currentData().toInt(), shown);
        QStringList texts;
        QList<int> types;
        for (int i = 0; i < w.sig_combo()->count(); ++i) {
            texts << w.sig_combo()->itemText(i);
            types << w.sig_combo()->itemData(i).toInt();
        }
        QCOMPARE(texts, QStringList({"setup_sig_safe", "setup_sig_proxy", "setup_sig_plain",
                                     "setup_sig_deposit"}));
        // Type and text are separate lists checked in the same order; a reordering of one without
        // the other would store a type the user did not choose.
        QCOMPARE(types, QList<int>({2, 1, 0, 3}));
        w.sig_combo()->setCurrentIndex(picked);
        fill(w, PK, WALLET, ALCHEMY, TRADER);
        button_with_text(&w, "setup_btn")->click();
        QCOMPARE(QString::fromStdString(*settings::load_env().find("SIGNATURE_TYPE")), stored);
        QCOMPARE(QString::fromStdString(core::env_raw("SIGNATURE_TYPE").value_or("")), stored);
    }

    void sandbox_link_only_when_offered() {
        int tried = 0;
        ui::SetupWindow w([] {});
        // The link is added to a window that already exists, so an opener that never calls this
        // gets a form without it.
        w.offer_sandbox([&] { ++tried; });
        auto* link = w.findChild<QPushButton*>("try-sandbox");
        QVERIFY(link);
        QCOMPARE(link->text(), QStringLiteral("setup_try_sandbox"));
        link->click();
        QCOMPARE(tried, 1);
        QVERIFY(!QFile::exists(m_env->env_file()));  // nothing stored
    }

    void failed_store_keeps_the_window_open() {
        // The settings directory cannot be created: a file stands where it should be.
        const QString blocker = m_env->data_dir() + "/blocker";
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The target lies below a plain file, so creating the directory must fail whatever the
        // permissions are. This has to be set before the save and replaces the directory the test
        // environment uses.
        settings::set_app_data_dir_override(settings::to_path(blocker + "/sub"));
        int completed = 0;
        ui::SetupWindow w([&] { ++completed; });
        w.show();
        fill(w, PK, WALLET, ALCHEMY, TRADER);
        button_with_text(&w, "setup_btn")->click();
        QCOMPARE(completed, 0);
        QVERIFY(w.isVisible());
        // Only the prefix is compared, because the rest of the message depends on the failure.
        QVERIFY(w.error_label()->text().startsWith("⚠  "));
        QVERIFY(!w.error_label()->text().contains(PK));
        // The environment must not be ahead of the stored settings: when storing fails, the
        // process does not get the new values either.
        QVERIFY(!core::env_raw("WALLET_ADDRESS"));
    }

    void closing_without_saving_stores_nothing() {
        int completed = 0;
        ui::SetupWindow w([&] { ++completed; });
        w.show();
        fill(w, PK, WALLET, ALCHEMY, TRADER);
        // The fields hold valid values, so only the missing save can explain why nothing is
        // stored.
        w.close();
        QCOMPARE(completed, 0);
        QVERIFY(!QFile::exists(m_env->env_file()));
        QVERIFY(!core::env_raw("PRIVATE_KEY"));
    }

    void language_switch_rebuilds_the_form() {
        m_env->write_catalogue("en", {{"setup_btn", "Save"}, {"setup_subtitle", "Welcome"}});
        m_env->write_catalogue("uk", {{"setup_btn", "Зберегти"}, {"field_pk_label", "Ключ"}});
        settings::load_language("en");
        // One value comes from the file and another is typed below, so both kinds are seen to
        // survive the rebuild.
        m_env->write_env("TARGET_WALLET=" + TRADER.toUtf8() + "\n");
        ui::SetupWindow w([] {});
        w.show();
        QVERIFY(button_with_text(&w, "Save"));
        // This text is not a valid address and is never stored, so after the switch it can come
        // only from the previous form.
        w.inputs().at("WALLET_ADDRESS")->setText("typed, not saved");
        // The private key is still empty, so the save is refused and the error label gets a text
        // that the switch must clear.
        button_with_text(&w, "Save")->click();  // fails: leaves a message
        QVERIFY(!w.error_label()->text().isEmpty());

        // The switch replaces the form, so widgets are looked up again afterwards; a pointer taken
        // before it may no longer belong to the window.
        w.lang_combo()->setCurrentIndex(2);  // Українська
        QCOMPARE(settings::current_language(), std::string("uk"));
        QVERIFY(button_with_text(&w, "Зберегти"));
        QCOMPARE(w.lang_combo()->currentData().toString(), QStringLiteral("uk"));
        // What was typed stays: the form is rebuilt in the new language around it.
        QCOMPARE(w.inputs().at("WALLET_ADDRESS")->text(), QStringLiteral("typed, not saved"));
        QCOMPARE(w.inputs().at("TARGET_WALLET")->text(), TRADER);
        QCOMPARE(w.inputs().at("PRIVATE_KEY")->placeholderText(), QStringLiteral("Enter Ключ..."));
        QVERIFY(w.error_label()->text().isEmpty());
        // Still four inputs: the old ones must not remain in the map beside the new.
        QCOMPARE(w.inputs().size(), std::size_t{4});

        // A language without a file empties the catalogue, and stays selected.
        w.lang_combo()->setCurrentIndex(7);
        QCOMPARE(settings::current_language(), std::string("zh"));
        QVERIFY(button_with_text(&w, "setup_btn"));
        QCOMPARE(w.lang_combo()->currentData().toString(), QStringLiteral("zh"));

        // Saving works with an empty catalogue too, and LANG takes the language chosen in the
        // window, not the one it opened with.
        fill(w, PK, WALLET, ALCHEMY, TRADER);
        button_with_text(&w, "setup_btn")->click();
        QCOMPARE(*settings::load_env().find("LANG"), std::string("zh"));
        QCOMPARE(core::env_raw("LANG").value_or(""), std::string("zh"));
        // The loaded language is shared by the whole process and outlives the window, so English
        // is put back for the tests that follow.
        settings::load_language("en");
    }

    void a_language_tried_and_cancelled_does_not_stay() {
        m_env->write_catalogue("en", {{"setup_btn", "Save"}});
        m_env->write_catalogue("ru", {{"setup_btn", "Сохранить"}});
        settings::load_language("en");
        {
            ui::SetupWindow w([] {});
            w.show();
            // Index 2 is type 0, not the default type 2, so a rebuild that reset the selector
            // would be noticed.
            w.sig_combo()->setCurrentIndex(2);
            const QVariant chosen = w.sig_combo()->currentData();
            w.lang_combo()->setCurrentIndex(1);  // Русский
            QCOMPARE(settings::current_language(), std::string("ru"));
            QCOMPARE(w.sig_combo()->currentData(), chosen);
            w.close();  // Cancel: nothing saved
        }
        // Checked after the inner scope, once the window is closed and destroyed. Both the
        // language code and the loaded texts must be back, since either could be restored without
        // the other.
        QCOMPARE(settings::current_language(), std::string("en"));
        QCOMPARE(ui::tx("setup_btn"), QStringLiteral("Save"));
    }

    void secrets_are_masked_and_never_shown() {
        m_env->write_env("WALLET_ADDRESS=" + WALLET.toUtf8() + "\n");
        // The two keys go through save_env() because the settings file does not hold them. Without
        // a successful save the fields would be empty and the masking checks below would pass for
        // nothing.
        QVERIFY(settings::save_env(
                    {{"PRIVATE_KEY", PK.toStdString()}, {"ALCHEMY_KEY", ALCHEMY.toStdString()}})
                    .ok);
        ui::SetupWindow w([] {});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QLineEdit* pk = w.inputs().at("PRIVATE_KEY");
        QLineEdit* alchemy = w.inputs().at("ALCHEMY_KEY");
        QCOMPARE(pk->echoMode(), QLineEdit::Password);
        QCOMPARE(pk->text(), PK);  // pre-filled, masked
        // text() returns the real value, displayText() what is painted. A prefix of eight
        // characters is searched for, so a partly masked key fails as well.
        QVERIFY(!pk->displayText().contains(PK.left(8)));
        // This mode shows characters while the user is typing and masks them otherwise, so the
        // check is made before the field is edited.
        QCOMPARE(alchemy->echoMode(), QLineEdit::PasswordEchoOnEdit);
        QVERIFY(!alchemy->displayText().contains(ALCHEMY.left(6)));
        QCOMPARE(w.inputs().at("WALLET_ADDRESS")->echoMode(), QLineEdit::Normal);
        // The key could also leak through tooltips, accessible names or labels, so every widget is
        // searched. The 16-character prefix also catches a shortened key.
        for (QWidget* c : w.findChildren<QWidget*>()) {
            QVERIFY(!c->toolTip().contains(PK.left(16)));
            QVERIFY(!c->accessibleName().contains(PK.left(16)));
            if (auto* l = qobject_cast<QLabel*>(c)) QVERIFY(!l->text().contains(PK.left(16)));
            if (auto* e = qobject_cast<QLineEdit*>(c)) {
                QVERIFY(!e->displayText().contains(PK.left(16)));
                QVERIFY(!e->displayText().contains(ALCHEMY));
            }
        }
        // Typing over a saved secret replaces it without revealing it.
        alchemy->setFocus();
        QTRY_VERIFY(alchemy->hasFocus());
        // In PasswordEchoOnEdit mode Qt clears the old content at the first key press, so the
        // result is the typed text alone and not the old key with the new one appended.
        QTest::keyClicks(alchemy, "newkey_123");
        QCOMPARE(alchemy->text(), QStringLiteral("newkey_123"));
    }

    void store_notice_without_a_credential_store() {
        m_env->write_catalogue("en", {{"setup_keychain_notice", "Kept until Echolyte closes."}});
        settings::load_language("en");
        ui::SetupWindow w([] {});
        auto* notice = w.findChild<QLabel*>("keychain-notice");
        QVERIFY(notice);
        QCOMPARE(notice->text(), QStringLiteral("Kept until Echolyte closes."));
        // The notice has to wrap, as a translated sentence may be wider than the fixed window.
        QVERIFY(notice->wordWrap());
    }

    // The shipped catalogues: every text of the form fits, wrapped where it is long, and
    // nothing overlaps, with each message shown, in every language.
    void nothing_cut_or_overlapping_data() {
        QTest::addColumn<QString>("code");
        // One row for each language on offer, so a language added to the list is covered without a
        // change here.
        for (const auto& lang : settings::languages())
            QTest::newRow(lang.code.c_str()) << QString::fromStdString(lang.code);
    }
    void nothing_cut_or_overlapping() {
        QFETCH(QString, code);
        settings::set_translations_dir("");  // the catalogues installed beside the program
        settings::load_language(code.toStdString());
        // A missing catalogue would give the keys back, and the layout would then be checked with
        // texts no user sees.
        QVERIFY(ui::tx("setup_btn") != QStringLiteral("setup_btn"));
        ui::SetupWindow w([] {});
        // Offered so that the optional button is measured along with the rest.
        w.offer_sandbox([] {});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        check_layout(w);
        if (QTest::currentTestFailed()) return;
        const QString bad_alchemy = QStringLiteral("short");
        // Each message in turn: required, key, node-provider key, address.
        const QStringList fills[] = {{"", "", "", ""},
                                     {PK.left(10), WALLET, ALCHEMY, TRADER},
                                     {PK, WALLET, bad_alchemy, TRADER},
                                     {PK, WALLET, ALCHEMY, TRADER + "0"}};
        for (const QStringList& f : fills) {
            fill(w, f[0], f[1], f[2], f[3]);
            w.save();
            QVERIFY(w.error_label()->isVisible());
            // Showing the message changes the layout, and the new geometry is applied through the
            // event loop; without this the old positions would be measured.
            QCoreApplication::processEvents();
            check_layout(w);
            if (QTest::currentTestFailed()) return;
        }
        // The signature type's explanation of every choice fits as well.
        for (int i = 0; i < w.sig_combo()->count(); ++i) {
            // The explanations differ in length, so each choice may move the fields around it.
            w.sig_combo()->setCurrentIndex(i);
            QCoreApplication::processEvents();
            check_layout(w);
            if (QTest::currentTestFailed()) return;
        }
        // The selector lies below the trader's field, at the end of the fields.
        QWidget* form = w.form_area()->widget();
        // Both positions are mapped to the scrolled form, so they compare correctly whatever the
        // parents are and however far the form is scrolled.
        const QRect trader(w.inputs().at("TARGET_WALLET")->mapTo(form, QPoint(0, 0)),
                           w.inputs().at("TARGET_WALLET")->size());
        QVERIFY(w.sig_combo()->mapTo(form, QPoint(0, 0)).y() > trader.bottom());
        QScrollBar* bar = w.form_area()->verticalScrollBar();
        // At the far end of the scroll range the selector must be wholly visible, or its last rows
        // could never be reached.
        bar->setValue(bar->maximum());
        QVERIFY(shown_in_form(w, w.sig_combo()));
        settings::load_language("en");
    }

    // The selectors draw their arrow in a colour that stands out from the dark box.
    void drop_downs_show_their_arrow() {
        ui::SetupWindow w([] {});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (QComboBox* c : {w.lang_combo(), w.sig_combo()}) {
            const QRect arrow = combo_part(c, QStyle::SC_ComboBoxArrow);
            QVERIFY(!arrow.isEmpty());
            // The selector is rendered to an image and the arrow's rectangle is used directly as
            // pixel positions, which matches at a device pixel ratio of 1.
            const QImage painted = c->grab().toImage();
            int lit = 0;
            for (int x = arrow.left(); x <= arrow.right(); ++x)
                for (int y = arrow.top(); y <= arrow.bottom(); ++y)
                    lit += painted.pixelColor(x, y).lightness() > 100;
            // Lightness runs from 0 to 255, and each pixel above 100 adds one. Asking for ten
            // keeps a few stray bright pixels from passing as an arrow.
            QVERIFY2(lit >= 10, qPrintable(QStringLiteral("%1 lit pixels").arg(lit)));
        }
    }

    void guide_box() {
        // An entry that is present but empty differs from a missing one: the empty key guide
        // removes its help button, while the two guides not listed show their keys and keep
        // theirs. That leaves 4 - 1 = 3 buttons.
        m_env->write_catalogue("en", {{"setup_help_btn", "Help"},
                                      {"field_wallet_label", "Wallet"},
                                      {"field_wallet_guide", "Copy it from your profile."},
                                      {"field_pk_guide", ""}});
        settings::load_language("en");
        ui::SetupWindow w([] {});
        w.show();
        const auto helps = w.findChildren<QPushButton*>();
        int help_count = 0;
        for (auto* b : helps) help_count += b->text() == "Help";
        QCOMPARE(help_count, 3);  // no help button for an empty guide
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Set up before the click, because the box is modal and has to be closed from inside. The
        // handler copies what it needs first, as the box may be gone by the time the values are
        // compared.
        on_modal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->accept();
        });
        // The first help button is the wallet field's (the key field has no guide).
        button_with_text(&w, "Help")->click();
        QCOMPARE(title, QStringLiteral("Wallet"));
        QCOMPARE(text, QStringLiteral("Copy it from your profile."));
        QCOMPARE(icon, QMessageBox::Information);
        settings::load_language("en");
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it for the test to link.
ECHOLYTE_GUI_TEST_MAIN(TestSetupWindow)
#include "test_setup_window.moc"
