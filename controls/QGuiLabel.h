#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLineEdit;
class QMimeData;
class QPainter;
class QGuiValue;

// A widget that can paint a bevelled gradient frame.
class QGuiFrame : public QWidget
{
    Q_OBJECT
public:
    explicit QGuiFrame(QWidget *parent = nullptr);

    void setFrameEnabled(bool on);
    bool isFrameEnabled() const { return m_framed; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void paintFrame(QPainter &painter);

private:
    bool m_framed = false;
};

// The small box that hosts a label's line edit in pop-up editing; it goes
// away when the pointer leaves it.
class PopupView : public QWidget
{
    Q_OBJECT
public:
    explicit PopupView(QWidget *parent = nullptr);

public slots:
    void leaveEvent(QEvent *event) override;
};

// The kit's text label: own colours, text shrunk to fit, a picture behind
// it if wanted, typing straight into it (a line edit shown on demand) and,
// when given a mime type, dragging and dropping.
class QGuiLabel : public QGuiFrame
{
    Q_OBJECT
public:
    QGuiLabel(QWidget *parent, bool textEditing);
    ~QGuiLabel() override;

    virtual void bindValue(QGuiValue *value);
    QGuiValue *boundValue() const { return m_value.data(); }

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setTextColor(const QColor &colour);
    QColor textColor() const { return m_textColour; }
    void setShadowColor(const QColor &colour);
    QColor shadowColor() const { return m_shadowColour; }
    void setBackgroundColor(const QColor &colour);
    QColor backgroundColor() const { return m_backgroundColour; }
    void setBorderColor(const QColor &colour);
    void setHoverColors(const QColor &background, const QColor &border);
    void setTextFont(const QFont &font);
    QFont textFont() const { return m_font; }
    void setFontPointSize(int size);
    void setAlignment(int alignment);
    int alignment() const { return m_alignment; }
    void setTextOffset(int offset);
    void setPixmap(const QString &name);
    void setPixmapFrames(const QString &name, int offset, int height);
    const QPixmap &picture() const { return m_picture; }
    void setPaintBackground(bool on);
    bool paintsBackground() const { return m_paintBackground; }
    void setFramed(bool on);
    bool paintsFrame() const { return m_paintFrame; }
    void setTextEditEnabled(bool on);
    bool isTextEditEnabled() const { return m_textEditing; }
    void setFitText(bool on);
    void setAdjustFontSize(bool on);
    void setValueChangeOnTextChanged(bool on) { m_valueChangeOnTextChanged = on; }
    bool valueChangeOnTextChanged() const { return m_valueChangeOnTextChanged; }
    void setStripDeviceName(bool on);

    // Fields that keep their construction values in the program; the
    // setters exist for other users of the kit and for the tests.
    void setPlaceholderText(const QString &text);
    void setEchoMode(int mode);
    void setOpacity(double opacity, bool use);
    // Drops are taken only with a format, and only when they carry it.
    void setMimeFormat(const QString &format);
    // The label owns data until a drag takes it.
    void setDragData(QMimeData *data);
    QMimeData *dragData() const { return m_dragData; }
    void setFocusFrame(bool on);
    void setValueToolTip(bool on) { m_valueToolTip = on; }
    void setClickable(bool on) { m_clickable = on; }
    bool isClickable() const { return m_clickable; }
    void setSelectAllOnEdit(bool on) { m_selectAllOnEdit = on; }
    void setEditOnClick(bool on) { m_editOnClick = on; }
    void setEscapeCancels(bool on) { m_escapeCancels = on; }
    void setHoverHighlight(bool on) { m_hoverHighlight = on; }
    void setPopupEditing(bool on) { m_popupEditing = on; }

    bool isTextShortened() const { return m_textShortened; }
    bool isHovered() const { return m_hovered; }
    QLineEdit *lineEdit() const { return m_lineEdit; }
    PopupView *popup() const { return m_popup.data(); }

    // The text as it is painted: device prefix stripped, then fitted into
    // the width (smaller font first, then shortened in the middle). A text
    // that is still wider than the room, or any too wide text when fitting
    // is off, ends in an ellipsis instead of being cut mid-letter.
    QString fitText(QPainter &painter);
    // The width the text may take without reaching the label's edges.
    virtual int textRoom() const;
    void openEditor();

signals:
    void labelClicked(QGuiLabel *label);
    void textChanged(QGuiLabel *label);
    void itemDropped(QMimeData *data);
    void textChangedDone();

public slots:
    void textEdited();
    void textChanged(QGuiValue *value);
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    // The label's painting, from the frame to the focus frame.
    void paintLabel(QPainter &painter);
    // The value an edit goes to, and what the finished text does to it.
    virtual QGuiValue *editTarget() const { return m_value.data(); }
    virtual void applyEditedText(QGuiValue *target, const QString &text);
    // Called for a line edit made after construction (setTextEditEnabled).
    virtual void lineEditCreated(QLineEdit *edit) { (void)edit; }
    void applyLineEditStyle(QLineEdit *edit) const;
    void openPopup();
    bool inEdit() const { return m_editing; }

    QString m_text;
    QString m_placeholderText;
    QFont m_font;
    QPixmap m_picture;
    QColor m_textColour{235, 245, 255};
    QColor m_shadowColour{120, 135, 180};
    QColor m_backgroundColour{80, 90, 120};
    QColor m_borderColour{40, 45, 60};
    QColor m_hoverBackgroundColour;
    QColor m_hoverBorderColour;
    QPoint m_pressPosition;
    QString m_mimeFormat;
    QCursor m_savedCursor;
    int m_echoMode = 0;
    int m_alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    double m_opacity = 1.0;
    QPointer<QGuiValue> m_value;
    QPointer<PopupView> m_popup;
    QLineEdit *m_lineEdit = nullptr;
    QMimeData *m_dragData = nullptr;
    int m_textOffset = 0;
    int m_pictureOffset = 0;
    bool m_focusFrame = false;
    bool m_textEditing = false;
    bool m_fitText = true;
    bool m_adjustFontSize = false;
    bool m_paintBackground = false;
    bool m_paintFrame = true;
    bool m_shadow = false;
    bool m_useTextColour = false;
    bool m_useFont = false;
    bool m_valueToolTip = false;
    bool m_clickable = true;
    bool m_selectAllOnEdit = false;
    bool m_textShortened = false;
    bool m_editOnClick = false;
    bool m_escapeCancels = false;
    bool m_hoverHighlight = false;
    bool m_hovered = false;
    bool m_useOpacity = false;
    bool m_valueChangeOnTextChanged = true;
    bool m_editing = false;
    bool m_stripDeviceName = false;
    bool m_popupEditing = false;

private:
    QLineEdit *makeLineEdit();
};
