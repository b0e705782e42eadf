# The person search's tuned thresholds: the one place they are set. tools/default_models reads
# this table and compiles each name into the search's methods as a constant; a line is
# `NAME = value`, an int, a float or a list of floats, with its comment above it. They were chosen
# by measuring the traced people and the photos without people (docs/models/person.md). PEOPLE,
# the most people one photo gives, is not tuned: the writer sets it, as the model's description
# holds it too.

# A face detection counts from this score.
FACE_SCORE = 0.6
# The body network sees a person in a crop from this presence score.
BODY_PRESENCE = 0.9
# A find of the person detector counts from this score.
PERSON_SCORE = 0.5
# A detector's find up to this side (half the input) is a small person: outlined by the networks
# on its own crop, without the edge snap, whose window is a good part of them.
SMALL_SIDE = 320.0
# Found without a face, the body network's outline and the segmenter's must share this much of
# their union (a cat or a cup fills the silhouette, never the body).
BODY_AGREEMENT = 0.25
# The body network's strongest joint heatmap peak for a person without a face on their head's
# crop: 0.98 and more on every small person measured, at most 0.65 on the rocket's nose.
BODY_HEAT = 0.8
# The fewest cells of the 256 x 256 grid a person's mask holds.
MIN_CELLS = 12
# The edge snap's guided filter on the photo's grey: its radius in cells and its epsilon.
GUIDE_RADIUS = 2
GUIDE_EPSILON = 0.04
# The snapped outline's level is raised by this (in logits) for someone found with a face, and by
# FACELESS_LEVEL for someone found without: the masker widens every mask afterwards.
MASK_LEVEL = 0.75
FACELESS_LEVEL = 1.0
# For someone found with a face the snap never lowers a cell the body network is surer of than
# this logit (dark shoes on a dark floor have no edge to snap to).
SNAP_SURE = 4.0
# The larger body network's crops, as multiples of the body's circle (centred on the hips): 2.5
# and 3 times the hips-to-top distance across.
OUTLINE_SCALES = [1.25, 1.5]
# What the segmenter adds beside someone found without a face is dropped where their body
# outline is below minus this logit, on the crops' mean or on either crop alone, ...
BODY_REFUSAL = 2.0
# ... away from that crop's edges (cells of its 256, 15 % of its side) ...
REFUSAL_MARGIN = 38
# ... and from the input's (cells of the mask grid), where a network sees a body cut off.
EDGE_CELLS = 12
# Wrists closer than this share of the hips-to-top distance hold something up together; what the
# body network outlines above them within that distance ...
HELD_REACH = 0.6
# ... stays, where its logit before the snap was above this, ...
HELD_FLOOR = -1.5
# ... at a level of at least this.
HELD_LEVEL = 0.5
