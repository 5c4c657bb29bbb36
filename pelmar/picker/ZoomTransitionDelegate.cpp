/*
 * Animates a zoom between a thumbnail and a preview screen and lets the user drag the preview down
 * to dismiss it. ZoomTransitionDelegate holds one expanding and one shrinking ZoomAnimator, fed
 * crosswise by setZoomedOutView and setZoomedInView, and picks one by navigation operation and
 * whether a PreviewViewController is involved. Each animator flies a temporary ImageView from the
 * source view's frame to the destination view's place while cross-fading the two screens. On a
 * push, the interaction controller runs that animation to its end and attaches a pan gesture to
 * the preview. begin, update, cancel and finish then move, shrink and restore the preview, and a
 * release past the threshold pops the navigation controller.
 */
#include "pelmar/picker/ZoomTransitionDelegate.h"

#include <algorithm>

#include "pelmar/picker/ImageView.h"
#include "pelmar/picker/PreviewViewController.h"
#include "pelmar/platform/ui/Layer.h"
#include "pelmar/platform/ui/TransitionContext.h"

namespace pelmar {

namespace {

// A missing colour counts as white and only the alpha changes; an absent colour with alpha 0 gives
// transparent white.
ui::Color withAlpha(std::optional<ui::Color> color, double alpha) {
    ui::Color c = color.value_or(ui::Color::white());
    c.alpha = alpha;
    return c;
}

// `view`'s frame (or bounds, as the target of the move) in `container`.
ui::Rect inContainer(const ui::View& view, ui::Rect rect, const ui::View* container) {
    // A view without a superview has its rect returned unconverted.
    auto superview = view.superview();
    return superview ? superview->convertTo(rect, container) : rect;
}

}  // namespace

void ZoomAnimator::animateTransition(ui::TransitionContext& context) {
    auto container = context.containerView();
    auto toView = context.view(ui::TransitionContext::Key::To);
    auto fromView = context.view(ui::TransitionContext::Key::From);
    auto source = sourceImageView;
    auto destination = destinationImageView;
    // The zoom needs all five. If any is missing, the arriving view is still placed and
    // completeTransition is still called.
    if (!container || !toView || !fromView || !source || !destination) {
        // Nothing to zoom between: the arriving screen just takes its place.
        if (container && toView && !toView->superview()) {
            container->addSubview(toView);
        }
        // A final frame with zero width or height is skipped, leaving toView's frame as it is.
        if (const ui::Rect final = context.finalFrame(ui::TransitionContext::Key::To);
            toView && final.width > 0 && final.height > 0) {
            toView->setFrame(final);
        }
        context.completeTransition(!context.transitionWasCancelled());
        return;
    }
    // Both real image views hide while the copy flies; the completion shows only destination
    // again.
    source->setHidden(true);
    destination->setHidden(true);
    // The container matches the arriving screen's background behind the fading views.
    container->layer()->setBackgroundColor(toView->layer()->backgroundColor());
    auto moving = std::make_shared<ImageView>();
    moving->setFrame(inContainer(*source, source->frame(), container.get()));
    moving->View::setContentMode(source->contentMode());
    // A fill-mode picture keeps to its frame while it flies.
    moving->setClipsToBounds(true);
    // Expanding starts with the arriving screen invisible and prefers the destination's picture
    // over the source's. Shrinking prefers the source's picture. Either way the copy shows an
    // image whenever one of the two views has one.
    if (mode_ == Mode::Expand) {
        toView->setAlpha(0);
        fromView->setAlpha(1);
        moving->setImage(destination->image() ? destination->image() : source->image());
    } else {
        moving->setImage(source->image() ? source->image() : destination->image());
    }
    if (toView->superview() != container) {
        container->addSubview(toView);
    }
    // The arriving screen takes its final frame and lays its content out first, so that the
    // picture lands where the screen shows it.
    if (const ui::Rect final = context.finalFrame(ui::TransitionContext::Key::To);
        final.width > 0 && final.height > 0) {
        toView->setFrame(final);
    }
    toView->layoutIfNeeded();
    container->addSubview(moving);
    moving_ = moving;
    // Read after layout, so the target is the destination's place in the laid-out screen.
    const ui::Rect target = inContainer(*destination, destination->bounds(), container.get());
    const ui::ContentMode targetMode = destination->contentMode();
    // Keeps the transition context alive until the completion block runs, which happens after this
    // method returns.
    auto shared = context.shared_from_this();
    ui::View::animate(
            kDuration,
            [fromView, toView, moving, target, targetMode] {
                fromView->setAlpha(0);
                toView->setAlpha(1);
                moving->setFrame(target);
                moving->setContentMode(targetMode);
            },
            [moving, destination, fromView, shared](bool) {
                moving->removeFromSuperview();
                destination->setHidden(false);
                fromView->setAlpha(1);
                shared->completeTransition(!shared->transitionWasCancelled());
            });
}

void ZoomInteractionController::attach(ui::TransitionContext& context) {
    auto pushed = context.viewController(ui::TransitionContext::Key::To);
    auto source = context.view(ui::TransitionContext::Key::To);
    // Only a preview is dragged away; a screen shown again after a dismissal is not.
    if (!std::dynamic_pointer_cast<PreviewViewController>(pushed) || !source) {
        return;
    }
    // The gesture handler and delegate hold the controller only weakly, so the gesture on the
    // preview does not keep the controller alive. Once the controller is gone, the handler does
    // nothing.
    std::weak_ptr<ZoomInteractionController> weak = shared_from_this();
    auto pan = std::make_shared<ui::PanGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto self = weak.lock()) {
            self->handlePan(static_cast<ui::PanGestureRecognizer&>(r));
        }
    });
    pan->setDelegate(weak);
    source->addGestureRecognizer(pan);
    pan_ = pan;
    navigation_ = pushed->navigationController();
    source_ = source;
    // The screen beneath the preview, put back behind it when a drag begins.
    destination_ = context.view(ui::TransitionContext::Key::From);
    container_ = context.containerView();
    // Saved so that cancel can restore the preview's transform.
    transform_ = source->transform();
}

void ZoomInteractionController::startInteractiveTransition(ui::TransitionContext& context) {
    attach(context);
    if (auto animator = context.animator()) {
        // Without an animator nothing animates, but the transition is still finished below.
        animator->animateTransition(context);
    }
    // Not started by a gesture: the transition runs to its end on its own.
    context.finishInteractiveTransition();
}

bool ZoomInteractionController::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    auto* pan = dynamic_cast<ui::PanGestureRecognizer*>(&recognizer);
    if (!pan) {
        return false;
    }
    auto view = pan->view();
    auto superview = view ? view->superview() : nullptr;
    // Only a pan may begin, and only when its vertical translation in the superview is zero or
    // positive.
    return pan->translation(superview.get()).y >= 0;
}

void ZoomInteractionController::handlePan(ui::PanGestureRecognizer& pan) {
    using State = ui::GestureRecognizer::State;
    switch (pan.state()) {
        case State::Began:
            begin();
            break;
        case State::Changed: {
            auto view = pan.view();
            auto superview = view ? view->superview() : nullptr;
            update(pan.translation(superview.get()));
            break;
        }
        case State::Ended:
            // A release commits only if the last update reached full progress; otherwise the
            // preview is restored.
            if (hasCompleted_) {
                finish();
            } else {
                cancel();
            }
            break;
        case State::Cancelled:
            cancel();
            break;
        default:
            break;
    }
}

void ZoomInteractionController::begin() {
    auto container = container_.lock();
    auto source = source_.lock();
    auto destination = destination_.lock();
    if (!container || !source || !destination) {
        return;
    }
    // Order matters. The screen beneath is added first, the separation view over it, and the
    // preview is brought to the front, so the preview is dragged over a backdrop that fades to
    // show that screen.
    container->addSubview(destination);
    container->addSubview(separationView_);
    container->bringSubviewToFront(source);
    separationView_->layer()->setBackgroundColor(source->layer()->backgroundColor());
    separationView_->setFrame(destination->frame());
    // The preview's own background turns transparent, and the separation view carries that colour
    // instead.
    source->layer()->setBackgroundColor(withAlpha(source->layer()->backgroundColor(), 0));
    transform_ = source->transform();
}

void ZoomInteractionController::update(ui::Point translation) {
    auto source = source_.lock();
    auto destination = destination_.lock();
    if (!source || !destination) {
        return;
    }
    const double ty = translation.y;
    // progress rises from 0 to 1 as the downward drag approaches kThreshold, and an upward drag
    // gives 0. Scale example: destination height 800 and a 200-point drag give s = 1 - 200/800 =
    // 0.75. An upward drag gives s = 1.
    progress_ = ty > 0 ? std::min(ty / kThreshold, 1.0) : 0;
    const double height = destination->frame().height;
    double s = height > 0 ? 1 - std::max(ty, 0.0) / height : 1;
    // A drag as long as the screen would shrink the preview to nothing or mirror it.
    s = std::max(s, kMinimumScale);
    // Scaled about the centre, whose move follows the finger exactly.
    source->setTransform(ui::AffineTransform{s, 0, 0, s, translation.x, ty});
    // The backdrop's alpha follows the scale, so it fades as the preview shrinks.
    separationView_->layer()->setBackgroundColor(
            withAlpha(separationView_->layer()->backgroundColor(), s));
    // Recomputed on every change, so a drag pulled back above the threshold before release ends in
    // cancel.
    hasCompleted_ = progress_ == 1;
}

void ZoomInteractionController::cancel() {
    if (auto source = source_.lock()) {
        source->layer()->setBackgroundColor(withAlpha(source->layer()->backgroundColor(), 1));
        // Falls back to identity when no transform was saved.
        source->setTransform(transform_.value_or(ui::AffineTransform::identity()));
    }
    if (auto destination = destination_.lock()) {
        destination->removeFromSuperview();
    }
    separationView_->removeFromSuperview();
    hasCompleted_ = false;
    progress_ = 0;
}

void ZoomInteractionController::finish() {
    separationView_->removeFromSuperview();
    if (auto navigation = navigation_.lock()) {
        // Animated pop, skipped if the navigation controller no longer exists.
        navigation->pop(true);
    }
    hasCompleted_ = false;
}

// Built once and reused for every transition, so interactionController can recognise the expanding
// animator by pointer.
ZoomTransitionDelegate::ZoomTransitionDelegate()
    : expand_(std::make_shared<ZoomAnimator>(ZoomAnimator::Mode::Expand)),
      shrink_(std::make_shared<ZoomAnimator>(ZoomAnimator::Mode::Shrink)),
      interaction_(std::make_shared<ZoomInteractionController>()) {}

// The zoomed-out view is where expanding starts and where shrinking ends; the zoomed-in view below
// is the reverse.
void ZoomTransitionDelegate::setZoomedOutView(std::shared_ptr<ui::ImageView> view) {
    expand_->sourceImageView = view;
    shrink_->destinationImageView = std::move(view);
}

void ZoomTransitionDelegate::setZoomedInView(std::shared_ptr<ui::ImageView> view) {
    expand_->destinationImageView = view;
    shrink_->sourceImageView = std::move(view);
}

std::shared_ptr<ui::AnimatedTransitioning> ZoomTransitionDelegate::animationController(
        ui::NavigationController&,
        Operation operation,
        const std::shared_ptr<ui::ViewController>& from,
        const std::shared_ptr<ui::ViewController>& to) {
    // A push to a preview expands and a pop from a preview shrinks. Every other pair gets nullptr.
    if (operation == Operation::Push && std::dynamic_pointer_cast<PreviewViewController>(to)) {
        return expand_;
    }
    if (operation == Operation::Pop && std::dynamic_pointer_cast<PreviewViewController>(from)) {
        return shrink_;
    }
    return nullptr;
}

std::shared_ptr<ui::InteractiveTransitioning> ZoomTransitionDelegate::interactionController(
        ui::NavigationController&, const std::shared_ptr<ui::AnimatedTransitioning>& animator) {
    // Only the expanding push gets the interaction controller, which attaches the drag-to-dismiss
    // gesture when the push starts.
    if (animator == expand_) {
        return interaction_;
    }
    return nullptr;
}

std::shared_ptr<ui::AnimatedTransitioning> ZoomTransitionDelegate::animationControllerForPresented(
        const std::shared_ptr<ui::ViewController>&, const std::shared_ptr<ui::ViewController>&) {
    return expand_;
}

std::shared_ptr<ui::AnimatedTransitioning> ZoomTransitionDelegate::animationControllerForDismissed(
        const std::shared_ptr<ui::ViewController>&) {
    return shrink_;
}

std::shared_ptr<ui::InteractiveTransitioning>
ZoomTransitionDelegate::interactionControllerForDismissal(
        const std::shared_ptr<ui::AnimatedTransitioning>&) {
    // A new controller for each dismissal, so no state carries over from earlier drags.
    return std::make_shared<ZoomInteractionController>();
}

}  // namespace pelmar
