// KAZEPictureTextButton: the Start and Stop buttons, a picture button whose caption the program
// draws over the picture with a one-unit black shadow; the caption greys out when disabled.
//
// Contract
// - Made by the layout builder for "KAZEStartBtn" and "KAZEStopBtn"; owned by its Qt parent; UI
//   thread only. The caption is fixed at construction.
#pragma once

#include <string>

#include "platform/ui/controls.h"

class KAZEPictureTextButton : public mrkui::controls::UI_PictureButton {
public:
    explicit KAZEPictureTextButton(std::u16string caption);
    const std::u16string& Caption() const { return caption; }
    void UI_Draw(QPainter& painter) const override;

private:
    const std::u16string caption;
};
