# The tap decoder's tuned thresholds, one a line: NAME = value  # why. The model writer compiles
# each name into the decoder's stages as a constant; a name missing here, or one no stage uses,
# fails the build.

# The cells a tap covers: within 6 pixels of the 1024 frame (1.5 cells of the 256 grid), squared.
TAP_RADIUS_SQUARED = 36.0
# Of those, the cells within this CIELAB distance of the one under the tap (a few just noticeable
# differences, widened for the cells' noise).
SEED_COLOUR = 12.0
# The app blurs each stretched mask by 5 photo pixels: 3.3 cells on a photo of 384 pixels, the
# smallest sample photo; 2 sigma squared of that blur.
BLUR_TWO_SIGMA_SQUARED = 21.78

# The regions below rising heights: each step takes 1.3 times the cells of the last, and a region
# counts when it is 5 % larger than the last one kept.
LADDER_STEP = 1.3
LADDER_LEAST_GROWTH = 1.05
# A tapped piece (a patch on a ball): the regions jump eightfold past it, while it holds at most
# 5 % of the photo.
PIECE_JUMP = 8.0
PIECE_MOST_SHARE = 0.05
# The regions jump tenfold past a thin line the smoothing blurred away: the unsmoothed edges look
# again in between.
FINE_EDGES_JUMP = 10.0
# A thin dark line: a cell's darkest pixel this much darker (CIELAB lightness) than a closing.
THIN_LINE_CONTRAST = 15.0

# A cell is the ground's colour within this CIELAB distance of the ground's local mean, and well
# off it at twice that; ground must lie within this many cells on both sides of what stands off.
ON_GROUND = 7.0
WELL_OFF_GROUND = 14.0
GROUND_SIDE_REACH = 40

# A tap on a person: this share of the tap on the segmenter's silhouette.
PERSON_TAP_SHARE = 0.75
# The segmenter looks closer at a square at most this many cells of the 256 across (a person
# filling the photo is seen as close already), and at one of this side around a tap off the first
# silhouette (a person a quarter of the photo's height).
CLOSER_LOOK_MOST_CELLS = 230
SMALL_PERSON_LOOK_CELLS = 96
# A closer view stands when it keeps this share of the view before and adds at most half again.
VIEW_KEEPS = 0.8
VIEW_GROWS_AT_MOST = 1.5

# A hole is opened where its colour lies within this CIELAB distance of the ground's just around the
# mask: the ground seen through it, not a part of another colour (the coffee in a cup).
HOLE_GROUND_MATCH = 8.0
# and only holes at least this many cells across (about the blur's width, 3.3 cells, rounded up to
# an odd filter).
HOLE_LEAST_WIDTH = 5
# A closed region on a person's silhouette, under a quarter of it, whose boundary is at least 1.6
# times as strong as the silhouette's outline (a margin over the edge noise that a shirt's pattern
# against the person's outline stays under) is a shape of its own, not a part of the person.
PERSON_PART_SHARE = 0.25
PERSON_PART_BOUND = 1.6
# A silhouette too large for a closer look to confirm is as often a large blob the segmenter takes
# for a person (fruit or a coin filling the photo, a textured ground): there a closed region
# bounded at least 0.8 times as strongly as its outline stands (lower, and parts of the people
# traced for the tests, a shirt or a shaded side, stand for them).
PERSON_PART_BOUND_UNLOOKED = 0.8
# On a silhouette no closer look confirmed, a closed region under half of it whose mean colour lies
# at least 15 CIELAB off the band 4 cells wide around it (the tap's cells reach 1.5 cells; the band
# clears the region's own blurred rim) is a shape lying on the blob. The parts of the people traced
# for the tests tapped there (a suit, a patterned shirt, a cameraman's coat) and the fruit's lit and
# shaded sides stand under 8 off what is around them: folds and shading of one surface.
STANDING_PART_SHARE = 0.5
STANDING_PART_BAND = 9
STANDING_PART_CONTRAST = 15.0
