#!/usr/bin/python3
"""Trains the instrument model from the feature table that sv-instrument-model writes.

    train_instrument_model.py FEATURES.tsv WEIGHTS.txt [--drums A,B,...] [--catch-all LABEL]
                              [--loop-drums LABEL] [--jobs N]

FEATURES.tsv: a header line "label<TAB>group<TAB>path<TAB>variation<TAB>kind<TAB>input 1..." and
one row per sound, the inputs in the order the model's feature translator builds them. The label
may have two parts ("DRUMS+BASS": a loop with drums and a bass line teaches both, half each). The
group is the source a sound comes from (a kit, a rendered patch or bank, a synthesiser recipe,
the voices); variation 0 is the sound as it is, n > 0 its n-th augmented variation; the kind is
"one-shot" or "loop". Groups marked "eval:" are kept out of the shipped model and scored on
their own.

The folds are grouped by source (a group is never on both sides; the test side is scored on the
sounds as they are, the training side has their variations too). Their held-out outputs calibrate
the network: a temperature on its logits and a weight on the catch-all's, chosen so that on the
held-out tonal one-shots the tagger's rule (every output of 0.25 or more, else the best above
0.1) tags about the share COVERAGE and the first tag is as often right as can be. The catch-all's
output is left out of the model files, so a sound the calibrated network is unsure of leaves
every output below the tagger's thresholds and the tagger takes nothing.

Prints the report, per kind: for one-shots, per label the precision of the first tag (right
among the sounds tagged) and the share tagged, the confusion matrix of the first tag ("-": no
tag), the drum labels right, the tonal sounds' first-tag precision and share tagged and the
share given a drum tag; for loops, the loops with drums tagged with the loop drum label, the
loops without drums given a drum tag, and their first-tag precision. Then trains the shipped
model (the mean of several networks, see MEMBERS) on every other group and writes its scaler
and layers, the calibration folded into the last ones, to WEIGHTS.txt as plain text for the C++
side. Seeds are fixed and BLAS runs on one thread, so a rerun on the same platform writes the
same bytes; the networks of the folds and of the shipped model are fitted in parallel
processes, each on its own.
"""

import os

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[variable] = "1"

import argparse
import multiprocessing
import sys
import warnings

import numpy as np
from sklearn.model_selection import StratifiedGroupKFold
from sklearn.preprocessing import StandardScaler

SEED = 7
# The shipped network is the mean of the logits of MEMBERS networks alike but for their seeds
# (SEED, SEED + 1, ...), written into the model file as one wider network; each fold's network is
# the mean of its first FOLD_MEMBERS. The confidence of one network ranks a new source's sounds
# poorly and moves from seed to seed; the mean of several ranks them better. The folds use fewer
# members to keep the build short: their outputs only choose the calibration (the same for two
# members as for three, five or eight) and give the held-out report.
MEMBERS = 8
FOLD_MEMBERS = 2
HIDDEN_LAYERS = (128, 64)
EPOCHS = 20
BATCH = 256
LEARNING_RATE = 1e-3
L2_PENALTY = 1.0
INPUT_NOISE = 0.0
MAX_FOLDS = 5
# Subtracted from the drum labels' logits of the trained network: the tagger's drum tags on tonal
# sounds cost more than a drum hit scored as a tonal family (or below the thresholds), so the
# network's operating point leans away from drum tags. Fixed, not searched per run.
DRUM_LOGIT_OFFSET = 0.75
EVALUATION_PREFIX = "eval:"
# The label of loops with drums, which the drum offset leaves alone (set from --loop-drums).
LOOP_DRUMS = "DRUMS"
# The instrument tagger's choice: up to four labels at 0.25 or more, else the best one above 0.1.
TAG_THRESHOLD, MOST_TAGS, FALLBACK = 0.25, 4, 0.1


# The calibration's aim: the share of held-out tonal one-shots the tagger tags; and the grids it
# searches: temperatures of the logits, and scales of the outputs of the tonal labels, of the
# drum labels and of the loop drum label.
COVERAGE = 0.45
TEMPERATURES = (1.0, 1.5, 2.0)
TONAL_SCALES = tuple(round(0.12 + 0.01 * step, 2) for step in range(0, 24))
DRUM_SCALES = (0.6, 0.4, 0.3)
LOOP_DRUM_SCALES = (0.6, 0.4)


def read_table(path):
    labels, groups, variations, kinds, rows = [], [], [], [], []
    with open(path, encoding="utf-8") as table:
        header = table.readline().rstrip("\n").split("\t")
        if header[:5] != ["label", "group", "path", "variation", "kind"]:
            sys.exit(f"error: {path} is not a feature table")
        for line in table:
            fields = line.rstrip("\n").split("\t")
            labels.append(fields[0])
            groups.append(fields[1])
            variations.append(int(fields[3]))
            kinds.append(fields[4])
            rows.append([float(value) for value in fields[5:]])
    if not rows:
        sys.exit("error: the feature table has no rows")
    return (np.array(labels), np.array(groups), np.array(variations), np.array(kinds),
            np.array(rows, dtype=np.float64))


def parts(label):
    return label.split("+")


def targets(y, names):
    """Each sound's target distribution: its label, or half each of a label of two parts."""
    matrix = np.zeros((len(y), len(names)), dtype=np.float32)
    for row, label in enumerate(y):
        for part in parts(label):
            matrix[row, names.index(part)] += 1.0 / len(parts(label))
    return matrix


class Network:
    """A dense network: ReLU hidden layers and a softmax output, trained with Adam on the
    cross-entropy and an L2 penalty, in 32-bit floats. Its products are numpy's own einsum loops,
    which vectorise where the reference BLAS does not."""

    def __init__(self, sizes, seed):
        self.random = np.random.default_rng(seed)
        self.weights, self.biases = [], []
        for fan_in, fan_out in zip(sizes[:-1], sizes[1:]):
            bound = np.sqrt(6.0 / (fan_in + fan_out))
            self.weights.append(self.random.uniform(-bound, bound, (fan_in, fan_out)).astype(np.float32))
            self.biases.append(self.random.uniform(-bound, bound, fan_out).astype(np.float32))

    def forward(self, x):
        activations = [x]
        for index, (weights, biases) in enumerate(zip(self.weights, self.biases)):
            z = np.einsum("ij,jk->ik", activations[-1], weights) + biases
            activations.append(np.maximum(z, 0.0) if index < len(self.weights) - 1 else z)
        logits = activations[-1] - activations[-1].max(axis=1, keepdims=True)
        exponentials = np.exp(logits)
        activations[-1] = exponentials / exponentials.sum(axis=1, keepdims=True)
        return activations

    def predict_proba(self, x):
        return self.forward(x.astype(np.float32))[-1]

    def logits(self, x):
        activations = [x.astype(np.float32)]
        for index, (weights, biases) in enumerate(zip(self.weights, self.biases)):
            z = np.einsum("ij,jk->ik", activations[-1], weights) + biases
            activations.append(np.maximum(z, 0.0) if index < len(self.weights) - 1 else z)
        return activations[-1]

    def train(self, x, onehot, epochs):
        x = x.astype(np.float32)
        parameters = self.weights + self.biases
        first = [np.zeros_like(p) for p in parameters]
        second = [np.zeros_like(p) for p in parameters]
        layers = len(self.weights)
        step = 0
        for _ in range(epochs):
            order = self.random.permutation(len(x))
            for start in range(0, len(x), BATCH):
                rows = order[start:start + BATCH]
                batch = x[rows]
                if INPUT_NOISE > 0:
                    batch = batch + self.random.normal(0.0, INPUT_NOISE, batch.shape).astype(np.float32)
                activations = self.forward(batch)
                delta = (activations[-1] - onehot[rows]) / len(rows)
                gradients = [None] * (2 * layers)
                for layer in reversed(range(layers)):
                    gradients[layer] = (np.einsum("ij,ik->jk", activations[layer], delta)
                                        + (L2_PENALTY / len(rows)) * self.weights[layer])
                    gradients[layers + layer] = delta.sum(axis=0)
                    if layer > 0:
                        delta = np.einsum("ik,jk->ij", delta, self.weights[layer]) * (activations[layer] > 0)
                step += 1
                rate = LEARNING_RATE * np.sqrt(1.0 - 0.999 ** step) / (1.0 - 0.9 ** step)
                for parameter, gradient, m, v in zip(parameters, gradients, first, second):
                    m *= 0.9
                    m += 0.1 * gradient
                    v *= 0.999
                    v += 0.001 * gradient * gradient
                    parameter -= (rate * m / (np.sqrt(v) + 1e-8)).astype(np.float32)


def balanced(x, y, groups, seed):
    """Rows drawn so that every label weighs the same in training, and within a label every group
    (source) the same: a large source does not drown the others of its label, so the model learns
    the label rather than the source. Rows of a small group repeat; a large group gives a seeded
    sample of its rows."""
    random = np.random.default_rng(seed)
    names, counts = np.unique(y, return_counts=True)
    per_label = counts.max()
    chosen = []
    for name in names:
        label_groups = np.unique(groups[y == name])
        quota = int(np.ceil(per_label / len(label_groups)))
        for group in label_groups:
            rows = np.flatnonzero((y == name) & (groups == group))
            chosen.append(np.resize(random.permutation(rows), quota))
    order = np.concatenate(chosen)
    return x[order], y[order]


def fit(x, y, groups, names, drums, seed):
    scaler = StandardScaler().fit(x)
    scaler.scale_[scaler.scale_ == 0] = 1.0
    network = Network([x.shape[1], *HIDDEN_LAYERS, len(names)], seed)
    xb, yb = balanced(scaler.transform(x), y, groups, seed)
    network.train(xb, targets(yb, list(names)), EPOCHS)
    network.biases[-1][np.isin(names, list(drums)) & (np.array(names) != LOOP_DRUMS)] -= np.float32(DRUM_LOGIT_OFFSET)
    return scaler, network


def softmax(z):
    z = z - z.max(axis=1, keepdims=True)
    e = np.exp(z)
    return e / e.sum(axis=1, keepdims=True)


class Calibration:
    """The temperature of the logits and the scale of each output after the softmax: the tagger's
    fixed thresholds (0.25, and 0.1 for its fallback) then take a label only when the network's
    probability for it reaches 0.25 or 0.1 over its scale, so a sound the network is unsure of
    gets no tag. The catch-all keeps its share of the softmax (its output is left out later)."""

    def __init__(self, names, temperature=1.0, scales=None):
        self.temperature = temperature
        self.scales = np.ones(len(names), dtype=np.float64) if scales is None else np.asarray(scales, dtype=np.float64)

    def apply(self, logits):
        return softmax(logits / self.temperature) * self.scales


class Scores:
    """Outputs of sounds scored as the instrument tagger would use them."""

    def __init__(self, names, drums, catch_all, loop_drums):
        self.names = list(names)
        self.drums = [n for n in self.names if n in drums]
        self.catch_all = catch_all
        self.loop_drums = loop_drums
        self.tonal = [n for n in self.names if n not in drums and n != catch_all]
        self.exported = np.array([i for i, n in enumerate(self.names) if n != catch_all])
        self.is_drum = np.isin(np.array(self.names), self.drums)

    def chosen(self, probabilities):
        """The tagger's choice from each sound's outputs (the catch-all's is not exported): a
        matrix of the labels taken (every output of 0.25 or more, at most four; else the best one
        when above 0.1) and the first label's index, -1 for none."""
        exported = probabilities[:, self.exported]
        best = np.argmax(exported, axis=1)
        top = exported[np.arange(len(exported)), best]
        taken = np.zeros(probabilities.shape, dtype=bool)
        # The outputs are shares of one softmax, each scaled by at most 1, so no more than four
        # reach 0.25: the tagger's limit of four never binds.
        taken[:, self.exported] = exported >= TAG_THRESHOLD
        fallback = ~taken.any(axis=1) & (top > FALLBACK)
        taken[np.flatnonzero(fallback), self.exported[best[fallback]]] = True
        first = np.where(taken.any(axis=1), self.exported[best], -1)
        return taken, first

    def index(self, labels):
        return np.array([self.names.index(label) if label in self.names else -2 for label in labels])

    def one_shot_figures(self, truth, taken, first):
        """The figures of one-shots: tonal first-tag precision and share tagged, tonal sounds given
        a drum tag, drum labels right (first tag; no tag counts as wrong) and their precision."""
        figures = {}
        right = first == self.index(truth)
        tagged = first >= 0
        drum_mask = np.isin(truth, self.drums)
        tonal_mask = np.isin(truth, self.tonal)
        if drum_mask.any():
            figures["drum labels right"] = np.mean(right[drum_mask])
            if (drum_mask & tagged).any():
                figures["drum labels first-tag precision"] = np.mean(right[drum_mask & tagged])
        if tonal_mask.any():
            figures["tonal share tagged"] = np.mean(tagged[tonal_mask])
            figures["tonal first-tag precision"] = np.mean(right[tonal_mask & tagged]) if (tonal_mask & tagged).any() else 0.0
            figures["tonal sounds given a drum tag"] = np.mean(taken[tonal_mask][:, self.is_drum].any(axis=1))
        none_mask = truth == self.catch_all
        if none_mask.any():
            figures["catch-all sounds given a tag"] = np.mean(tagged[none_mask])
        return figures

    def loop_figures(self, truth, taken, first):
        figures = {}
        with_drums = np.array([self.loop_drums in parts(t) for t in truth], dtype=bool)
        loop_drums = self.names.index(self.loop_drums) if self.loop_drums in self.names else None
        if with_drums.any() and loop_drums is not None:
            figures["loops with drums tagged drums"] = np.mean(taken[with_drums, loop_drums])
            mixed = np.array([len(parts(t)) > 1 for t in truth], dtype=bool)
            if mixed.any():
                both = [all(taken[i, self.names.index(p)] for p in parts(truth[i]) if p in self.names)
                        for i in np.flatnonzero(mixed)]
                figures["loops with drums and another part given both"] = np.mean(both)
        if (~with_drums).any():
            figures["loops without drums given a drum tag"] = np.mean(taken[~with_drums][:, self.is_drum].any(axis=1))
            tagged = first[~with_drums] >= 0
            figures["loops without drums share tagged"] = np.mean(tagged)
            right = (first == self.index(truth))[~with_drums]
            figures["loops without drums first-tag precision"] = np.mean(right[tagged]) if tagged.any() else 0.0
        return figures

    def figures(self, truth, kinds, probabilities):
        taken, first = self.chosen(probabilities)
        loops = kinds == "loop"
        figures = {}
        if (~loops).any():
            figures.update(self.one_shot_figures(truth[~loops], taken[~loops], first[~loops]))
        if loops.any():
            figures.update(self.loop_figures(truth[loops], taken[loops], first[loops]))
        return figures

    def report(self, title, truth, kinds, probabilities):
        """Prints the report of the sounds and returns its figures."""
        taken, first_index = self.chosen(probabilities)
        names = np.array(self.names + ["-"])
        first = names[first_index]  # -1 picks "-"
        print(title)
        loops = kinds == "loop"
        shots = ~loops
        if shots.any():
            print("  one-shots: first-tag precision (right among the tagged), share tagged")
            for name in self.names:
                mask = shots & (truth == name)
                if mask.any():
                    tagged = mask & (first != "-")
                    precision = np.mean(first[tagged] == name) if tagged.any() else 0.0
                    print(f"  {name:<12}{precision:6.3f}{np.mean(first[mask] != '-'):7.3f}  ({mask.sum()} sounds)")
            columns = self.names + ["-"]
            print("  confusion (rows: true label, columns: the first tag, -: none)")
            print("  " + " " * 12 + "".join(f"{name[:7]:>8}" for name in columns))
            for name in self.names:
                mask = shots & (truth == name)
                if mask.any():
                    print(f"  {name:<12}" + "".join(f"{int(np.sum(mask & (first == other))):>8}" for other in columns))
        if loops.any():
            print("  loops: their tags, the most common first")
            for name in sorted(set(truth[loops])):
                mask = loops & (truth == name)
                counts = {}
                for i in np.flatnonzero(mask):
                    tags = [self.names[j] for j in np.flatnonzero(taken[i])]
                    tags.sort(key=lambda label: -probabilities[i, self.names.index(label)])
                    key = "+".join(tags) if tags else "-"
                    counts[key] = counts.get(key, 0) + 1
                common = sorted(counts.items(), key=lambda item: (-item[1], item[0]))[:6]
                print(f"  {name:<16}({mask.sum()} loops) " + ", ".join(f"{k} {v}" for k, v in common))
        figures = self.figures(truth, kinds, probabilities)
        for key, value in figures.items():
            print(f"  {key}: {value:.4f}")
        return figures


def calibrate(logits, truth, kinds, scores):
    """The calibration fitted on the folds' held-out outputs: of those whose held-out tonal
    one-shots are tagged within 0.03 of COVERAGE, the one whose first tags are most often right,
    while the drum labels right, the tonal sounds given a drum tag, the loops with drums given the
    loop drum label and the loops without drums given a drum tag stay within a small margin of the
    uncalibrated network's."""
    names = scores.names
    drum_index = [names.index(n) for n in scores.drums if n != scores.loop_drums]
    def figures(calibration):
        return scores.figures(truth, kinds, calibration.apply(logits))
    plain = figures(Calibration(names))
    def allowed(f):
        return (f.get("drum labels right", 1) >= plain.get("drum labels right", 1) - 0.05
                and f.get("tonal sounds given a drum tag", 0) <= plain.get("tonal sounds given a drum tag", 0) + 0.005
                and f.get("loops with drums tagged drums", 1) >= plain.get("loops with drums tagged drums", 1) - 0.03
                and f.get("loops without drums given a drum tag", 0)
                <= plain.get("loops without drums given a drum tag", 0) + 0.01)
    best = None
    for temperature in TEMPERATURES:
        for tonal_scale in TONAL_SCALES:
            for drum_scale in DRUM_SCALES:
                for loop_scale in LOOP_DRUM_SCALES:
                    scales = np.full(len(names), tonal_scale)
                    scales[drum_index] = drum_scale
                    if scores.loop_drums in names:
                        scales[names.index(scores.loop_drums)] = loop_scale
                    scales[names.index(scores.catch_all)] = 1.0
                    calibration = Calibration(names, temperature, scales)
                    f = figures(calibration)
                    coverage = f.get("tonal share tagged", 0)
                    if abs(coverage - COVERAGE) > 0.03 or not allowed(f):
                        continue
                    key = (round(f.get("tonal first-tag precision", 0), 6), -abs(coverage - COVERAGE))
                    if best is None or key > best[0]:
                        best = (key, calibration, (temperature, tonal_scale, drum_scale, loop_scale), f)
    if best is None:
        print("calibration: none meets its aim; the outputs are left as they are")
        return Calibration(names)
    temperature, tonal_scale, drum_scale, loop_scale = best[2]
    print(f"calibration: temperature {temperature}, output scales: tonal {tonal_scale}, drums {drum_scale}, "
          f"loop drums {loop_scale} (held-out tonal one-shots tagged {best[3]['tonal share tagged']:.4f}, "
          f"first tag right {best[3]['tonal first-tag precision']:.4f})")
    return best[1]


def run_fit(task):
    """A fold member's held-out logits, or, without test rows, a fitted member of the shipped
    network and its scaler."""
    x, y, groups, names, drums, train, test, seed = task
    scaler, network = fit(x[train], y[train], groups[train], names, drums, seed)
    if test is None:
        return scaler, network
    return network.logits(scaler.transform(x[test]))


def mean_network(members):
    """One network whose logits are the mean of its members' logits (members of one shape): their
    first hidden layers side by side over the same inputs, each later hidden layer joining only
    its own member's units (the other weights zero), and the mean of their output layers."""
    if len(members) == 1:
        return members[0]
    count = len(members)
    combined = Network.__new__(Network)
    combined.weights, combined.biases = [], []
    layers = len(members[0].weights)
    for layer in range(layers):
        weights = [member.weights[layer] for member in members]
        biases = [member.biases[layer] for member in members]
        if layer == layers - 1:
            combined.weights.append((np.concatenate(weights, axis=0) / np.float32(count)).astype(np.float32))
            combined.biases.append((np.sum(biases, axis=0) / np.float32(count)).astype(np.float32))
        elif layer == 0:
            combined.weights.append(np.concatenate(weights, axis=1))
            combined.biases.append(np.concatenate(biases))
        else:
            rows, columns = weights[0].shape
            block = np.zeros((rows * count, columns * count), dtype=np.float32)
            for index, member in enumerate(weights):
                block[index * rows:(index + 1) * rows, index * columns:(index + 1) * columns] = member
            combined.weights.append(block)
            combined.biases.append(np.concatenate(biases))
    return combined


def fold_tasks(x, y, groups, variations, names, scores):
    """The grouped folds' fits (FOLD_MEMBERS a fold, one after the other), and the title of their
    report; none when there are too few groups."""
    originals = np.flatnonzero(variations == 0)
    unique_groups = np.unique(groups[originals])
    folds = min(MAX_FOLDS, len(unique_groups))
    if folds < 2:
        return [], None
    splitter = StratifiedGroupKFold(n_splits=folds, shuffle=True, random_state=SEED)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # a label with fewer groups than folds
        splits = list(splitter.split(x[originals], y[originals], groups[originals]))
    tasks = []
    for train_originals, test_originals in splits:
        train_groups = np.unique(groups[originals[train_originals]])
        train = np.flatnonzero(np.isin(groups, train_groups))
        for member in range(FOLD_MEMBERS):
            tasks.append((x, y, groups, names, scores.drums, train, originals[test_originals], SEED + member))
    return tasks, (f"held-out scores per label ({folds} folds grouped by source, {len(unique_groups)} groups; "
                   f"each fold's network the mean of {FOLD_MEMBERS})")


def report_figures(prefix, figures):
    for key, value in figures.items():
        print(f"{prefix} {key}: {value:.4f}")


def write_weights(path, scaler, network, names, calibration):
    """The layers with the calibration: the last one's weights and biases divided by the
    temperature, and after its softmax a linear layer that scales each output."""
    network.weights[-1] = (network.weights[-1] / np.float32(calibration.temperature)).astype(np.float32)
    network.biases[-1] = (network.biases[-1] / np.float32(calibration.temperature)).astype(np.float32)
    network.weights.append(np.diag(calibration.scales).astype(np.float32))
    network.biases.append(np.zeros(len(names), dtype=np.float32))

    def numbers(values):
        return " ".join(repr(float(np.float32(v))) for v in np.ravel(values))

    layers = len(network.weights)
    with open(path, "w", encoding="utf-8") as out:
        out.write(f"labels\t{chr(9).join(names)}\n")
        out.write(f"mean {numbers(scaler.mean_)}\n")
        out.write(f"scale {numbers(scaler.scale_)}\n")
        for index, (weights, biases) in enumerate(zip(network.weights, network.biases)):
            activation = "linear" if index == layers - 1 else "softmax" if index == layers - 2 else "relu"
            out.write(f"layer {weights.shape[0]} {weights.shape[1]} {activation}\n")
            out.write(f"weights {numbers(weights)}\n")
            out.write(f"biases {numbers(biases)}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("features")
    parser.add_argument("weights")
    parser.add_argument("--drums", default="")
    parser.add_argument("--catch-all", default="NONE")
    parser.add_argument("--loop-drums", default="DRUMS")
    parser.add_argument("--jobs", type=int, default=1)
    arguments = parser.parse_args()
    global LOOP_DRUMS
    LOOP_DRUMS = arguments.loop_drums

    labels, groups, variations, kinds, x = read_table(arguments.features)
    held = np.char.startswith(groups, EVALUATION_PREFIX)
    names = sorted(set(part for label in labels for part in parts(label)))
    scores = Scores(names, set(filter(None, arguments.drums.split(","))), arguments.catch_all, arguments.loop_drums)

    trained_names = sorted(set(part for label in labels[~held] for part in parts(label)))
    if trained_names != names:
        sys.exit("error: a label has no material outside the evaluation groups")
    xt, yt, gt, kt = x[~held], labels[~held], groups[~held], kinds[~held]
    folds, title = fold_tasks(xt, yt, gt, variations[~held], names, scores)
    # The shipped model's members are fitted beside the folds' (first, as the largest).
    tasks = [(xt, yt, gt, names, scores.drums, np.arange(len(xt)), None, SEED + member)
             for member in range(MEMBERS)] + folds
    if arguments.jobs > 1:
        with multiprocessing.get_context("fork").Pool(min(arguments.jobs, len(tasks))) as pool:
            results = pool.map(run_fit, tasks, chunksize=1)
    else:
        results = [run_fit(task) for task in tasks]

    calibration = Calibration(names)
    if folds:
        order = np.concatenate([task[-2] for task in folds[::FOLD_MEMBERS]])
        held_out = results[MEMBERS:]
        logits = np.concatenate([np.mean(held_out[start:start + FOLD_MEMBERS], axis=0)
                                 for start in range(0, len(held_out), FOLD_MEMBERS)])
        calibration = calibrate(logits, yt[order], kt[order], scores)
        figures = scores.report(title, yt[order], kt[order], calibration.apply(logits))
        report_figures("held-out", figures)
    else:
        print("held-out evaluation skipped: fewer than two groups")

    scaler = results[0][0]
    network = mean_network([member for _, member in results[:MEMBERS]])
    evaluated = held & (variations == 0)
    if evaluated.any():
        probabilities = calibration.apply(network.logits(scaler.transform(x[evaluated])))
        held_groups = sorted(set(g[len(EVALUATION_PREFIX):] for g in groups[evaluated]))
        figures = scores.report("shipped model on the evaluation groups " + ", ".join(held_groups),
                                labels[evaluated], kinds[evaluated], probabilities)
        report_figures("evaluation groups", figures)
    write_weights(arguments.weights, scaler, network, names, calibration)


if __name__ == "__main__":
    main()
