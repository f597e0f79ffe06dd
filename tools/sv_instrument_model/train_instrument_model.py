#!/usr/bin/python3
"""Trains the instrument model from the feature table that sv-instrument-model writes.

    train_instrument_model.py FEATURES.tsv WEIGHTS.txt [--drums A,B,...] [--catch-all LABEL] [--jobs N]

FEATURES.tsv: a header line "label<TAB>group<TAB>path<TAB>variation<TAB>input 1..." and one row per
sound, the inputs in the order the model's feature translator builds them. The group is the source
a sound comes from (a kit, a rendered patch, a synthesiser recipe, the voices); variation 0 is the
sound as it is, n > 0 its n-th augmented variation. Groups marked "eval:" are kept out of the
shipped model and scored on their own.

Prints the held-out report: folds grouped by source (a group is never on both sides; the test side
is scored on the sounds as they are, the training side has their variations too), per-label
accuracy, the confusion matrix, the drum labels' accuracy, the share of tonal sounds that the
tagger's thresholds would give a drum tag and the share whose family is right. Then trains the
shipped model on every other group and writes its scaler and layers to WEIGHTS.txt as plain text
for the C++ side. Seeds are fixed and BLAS runs on one thread, so a rerun on the same platform
writes the same bytes; the folds and the shipped model are fitted in parallel processes, each on
its own.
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
HIDDEN_LAYERS = (128, 64)
EPOCHS = 30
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
# The instrument tagger's choice: up to four labels at 0.25 or more, else the best one above 0.1.
TAG_THRESHOLD, MOST_TAGS, FALLBACK = 0.25, 4, 0.1


def read_table(path):
    labels, groups, variations, rows = [], [], [], []
    with open(path, encoding="utf-8") as table:
        header = table.readline().rstrip("\n").split("\t")
        if header[:4] != ["label", "group", "path", "variation"]:
            sys.exit(f"error: {path} is not a feature table")
        for line in table:
            fields = line.rstrip("\n").split("\t")
            labels.append(fields[0])
            groups.append(fields[1])
            variations.append(int(fields[3]))
            rows.append([float(value) for value in fields[4:]])
    if not rows:
        sys.exit("error: the feature table has no rows")
    return np.array(labels), np.array(groups), np.array(variations), np.array(rows, dtype=np.float64)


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

    def train(self, x, targets, epochs):
        x = x.astype(np.float32)
        onehot = np.eye(self.weights[-1].shape[1], dtype=np.float32)[targets]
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


def fit(x, y, groups, names, drums):
    scaler = StandardScaler().fit(x)
    scaler.scale_[scaler.scale_ == 0] = 1.0
    network = Network([x.shape[1], *HIDDEN_LAYERS, len(names)], SEED)
    xb, yb = balanced(scaler.transform(x), y, groups, SEED)
    network.train(xb, np.searchsorted(names, yb), EPOCHS)
    network.biases[-1][np.isin(names, list(drums))] -= np.float32(DRUM_LOGIT_OFFSET)
    return scaler, network


class Scores:
    """Predicted probabilities of held-out sounds, scored as the instrument tagger would use them."""

    def __init__(self, names, drums, catch_all):
        self.names = list(names)
        self.drums = [n for n in self.names if n in drums]
        self.catch_all = catch_all
        self.tonal = [n for n in self.names if n not in drums and n != catch_all]

    def chosen(self, probabilities):
        """The labels the tagger takes from one sound's outputs (the catch-all's is not exported)."""
        exported = [(p, n) for p, n in zip(probabilities, self.names) if n != self.catch_all]
        exported.sort(key=lambda pair: -pair[0])
        taken = [n for p, n in exported if p >= TAG_THRESHOLD][:MOST_TAGS]
        if not taken and exported and exported[0][0] > FALLBACK:
            taken = [exported[0][1]]
        return taken

    def report(self, title, truth, probabilities):
        names = self.names
        predicted = np.array(names)[np.argmax(probabilities, axis=1)]
        choices = [self.chosen(p) for p in probabilities]
        print(title)
        for name in names:
            mask = truth == name
            if mask.any():
                print(f"  {name:<12}{np.mean(predicted[mask] == name):6.3f}  ({mask.sum()} sounds)")
        print("  confusion (rows: true label, columns: the most likely output)")
        print("  " + " " * 12 + "".join(f"{name[:7]:>8}" for name in names))
        for name in names:
            if (truth == name).any():
                counts = [int(np.sum((truth == name) & (predicted == other))) for other in names]
                print(f"  {name:<12}" + "".join(f"{count:>8}" for count in counts))
        figures = {}
        drum_mask = np.isin(truth, self.drums)
        tonal_mask = np.isin(truth, self.tonal)
        if drum_mask.any():
            figures["drum labels accuracy"] = np.mean(predicted[drum_mask] == truth[drum_mask])
        if tonal_mask.any():
            tonal_choices = [c for c, t in zip(choices, tonal_mask) if t]
            figures["tonal sounds given a drum tag"] = np.mean([any(n in self.drums for n in c) for c in tonal_choices])
            figures["tonal family right"] = np.mean(predicted[tonal_mask] == truth[tonal_mask])
        none_mask = truth == self.catch_all
        if none_mask.any():
            none_choices = [c for c, t in zip(choices, none_mask) if t]
            figures["catch-all sounds given a tag"] = np.mean([len(c) > 0 for c in none_choices])
        for key, value in figures.items():
            print(f"  {key}: {value:.4f}")
        return figures


def run_fit(task):
    """A fold's held-out probabilities, or, without test rows, the fitted scaler and network."""
    x, y, groups, names, drums, train, test = task
    scaler, network = fit(x[train], y[train], groups[train], names, drums)
    if test is None:
        return scaler, network
    return network.predict_proba(scaler.transform(x[test]))


def fold_tasks(x, y, groups, variations, names, scores):
    """The grouped folds' fits, and the title of their report; none when there are too few groups."""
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
        tasks.append((x, y, groups, names, scores.drums, train, originals[test_originals]))
    return tasks, f"held-out scores per label ({folds} folds grouped by source, {len(unique_groups)} groups)"


def report_folds(tasks, results, title, y, scores):
    if not tasks:
        print("held-out evaluation skipped: fewer than two groups")
        return
    order = np.concatenate([task[-1] for task in tasks])
    figures = scores.report(title, y[order], np.concatenate(results))
    for key, value in figures.items():
        print(f"held-out {key}: {value:.4f}")


def write_weights(path, scaler, network, names):
    def numbers(values):
        return " ".join(repr(float(np.float32(v))) for v in np.ravel(values))

    layers = len(network.weights)
    with open(path, "w", encoding="utf-8") as out:
        out.write(f"labels\t{chr(9).join(names)}\n")
        out.write(f"mean {numbers(scaler.mean_)}\n")
        out.write(f"scale {numbers(scaler.scale_)}\n")
        for index, (weights, biases) in enumerate(zip(network.weights, network.biases)):
            activation = "softmax" if index == layers - 1 else "relu"
            out.write(f"layer {weights.shape[0]} {weights.shape[1]} {activation}\n")
            out.write(f"weights {numbers(weights)}\n")
            out.write(f"biases {numbers(biases)}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("features")
    parser.add_argument("weights")
    parser.add_argument("--drums", default="")
    parser.add_argument("--catch-all", default="NONE")
    parser.add_argument("--jobs", type=int, default=1)
    arguments = parser.parse_args()

    labels, groups, variations, x = read_table(arguments.features)
    held = np.char.startswith(groups, EVALUATION_PREFIX)
    names = sorted(set(labels))
    scores = Scores(names, set(filter(None, arguments.drums.split(","))), arguments.catch_all)

    if sorted(set(labels[~held])) != names:
        sys.exit("error: a label has no material outside the evaluation groups")
    xt, yt, gt = x[~held], labels[~held], groups[~held]
    folds, title = fold_tasks(xt, yt, gt, variations[~held], names, scores)
    # The shipped model's fit runs beside the folds' (first, as the largest).
    tasks = [(xt, yt, gt, names, scores.drums, np.arange(len(xt)), None)] + folds
    if arguments.jobs > 1:
        with multiprocessing.get_context("fork").Pool(min(arguments.jobs, len(tasks))) as pool:
            results = pool.map(run_fit, tasks, chunksize=1)
    else:
        results = [run_fit(task) for task in tasks]
    report_folds(folds, results[1:], title, yt, scores)

    scaler, network = results[0]
    evaluated = held & (variations == 0)
    if evaluated.any():
        probabilities = network.predict_proba(scaler.transform(x[evaluated]))
        held_groups = sorted(set(g[len(EVALUATION_PREFIX):] for g in groups[evaluated]))
        figures = scores.report("shipped model on the evaluation groups " + ", ".join(held_groups),
                                labels[evaluated], probabilities)
        for key, value in figures.items():
            print(f"evaluation groups {key}: {value:.4f}")
    write_weights(arguments.weights, scaler, network, names)


if __name__ == "__main__":
    main()
