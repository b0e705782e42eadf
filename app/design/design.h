// The app's UI building blocks in one include: screen models and their containers, navigation
// and sheet models, screen analytics, the palette, the design system and the shared views.
#pragma once

#include "app/design/activity_view_controller.h"
#include "app/design/analytics_event_loggable.h"
#include "app/design/button_styles.h"
#include "app/design/buttons.h"
#include "app/design/ci_image_view.h"
#include "app/design/container_view.h"
#include "app/design/design_views.h"
#include "app/design/emphasis_text.h"
#include "app/design/firebase_screen_view_modifier.h"
#include "app/design/loading_cover.h"
#include "app/design/message_alert.h"
#include "app/design/navigation_bar_appearance.h"
#include "app/design/navigation_view_model.h"
#include "app/design/palette.h"
#include "app/design/scanning_line_view.h"
#include "app/design/sheet_view_model.h"
#include "app/design/view_model.h"
#include "app/design/view_model_action_analytics_decorator.h"
