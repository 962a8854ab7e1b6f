// SPDX-License-Identifier: MIT
// pixtune._planner: the tool's own decisions for the package's batch
// command and its distributed batch, from the tool's objects
// (pixtune_cli_units): what its batch mode parses, plans and makes, the
// signals it stops on, and the system's reason it adds to a failed file's
// message. Kept apart from pixtune._native, which works through the public
// libraries alone.
//
//   stop_signals    the signals the tool's batch takes as stops
//   plan_command(words)  a distributed batch's command line, parsed and
//                   planned by the tool's own code (cli/batch_command.h)
//   plan(...)       the tool's plan of inputs into a directory
//   parse_option_words(name, words)  batch option words, parsed by the tool
//   planned_run_words(steps, chain, options)  the tool's words for a chunk
//                   of a plan run by the tool (its --planned form)
//   make_out_dir(d) the tool's mkdir -p of the output directory
//   system_errno(message, in, out, after)  the errno the tool gives as the
//                   reason of a failed file call's message (0: none)
//   with_system_reason(message, errno)  the message as the tool prints it
//
// A step is (name, args) as pixtune._native takes it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adjustments.h"
#include "batch.h"
#include "batch_command.h"
#include "batch_plan.h"
#include "batch_words.h"
#include "chain_command.h"
#include "stop_signals.h"
#include "system_reason.h"

namespace py = pybind11;
using namespace pixtune::detail;

namespace {

// The tool's parameter checks report through the library's error text,
// this module's own copy of it: one plan at a time.
std::mutex planning;

// ---- steps ------------------------------------------------------------------

// Steps with their parameter sets; curves' points live in `points`, which
// a deque keeps in place as it grows.
struct bound_steps {
    std::vector<chain_step> steps;
    std::vector<const adjustment_info*> infos;
    std::deque<std::vector<int>> points;
};

[[noreturn]] void type_error(const std::string& what) { throw py::type_error(what); }

bound_steps bind_steps(const py::sequence& steps) {
    bound_steps b;
    for (const py::handle step : steps) {
        const py::tuple t = py::reinterpret_borrow<py::object>(step).cast<py::tuple>();
        if (t.size() != 2) type_error("_native: a step is (name, args)");
        const std::string name = t[0].cast<std::string>();
        const adjustment_info* info = find_adjustment(name.c_str());
        if (!info) throw py::value_error("_native: unknown adjustment '" + name + "'");
        const py::sequence args = t[1].cast<py::sequence>();
        const size_t count = info->param_count();
        if (args.size() != count) type_error("_native: " + name + " takes " + std::to_string(count) + " parameters");
        op_params params;
        for (size_t k = 0; k < count; ++k) {
            const py::handle a = args[k];
            switch (info->params[k].kind) {
                case param_kind::integer: params.ints[info->int_slot(k)] = a.cast<int>(); break;
                case param_kind::number: params.number = a.cast<float>(); break;
                case param_kind::curve_count: params.curve.count = a.cast<int>(); break;
                case param_kind::curve_mode: params.curve.per_channel = a.cast<int>(); break;
                case param_kind::curve_xs:
                case param_kind::curve_ys: {
                    b.points.push_back(a.cast<std::vector<int>>());
                    const int* data = b.points.back().data();
                    if (info->params[k].kind == param_kind::curve_xs)
                        params.curve.xs = data;
                    else
                        params.curve.ys = data;
                    break;
                }
            }
        }
        b.steps.push_back(chain_step{info->op, params});
        b.infos.push_back(info);
    }
    return b;
}

// ---- the tool's planner ---------------------------------------------------

// The tool's usage lines name it; the distributed batch's name its command.
std::string for_the_module(const std::string& text) {
    static const std::string tool = "usage: pixtune ";
    static const std::string module = "usage: python3 -m pixtune batch ";
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(tool, at)) != std::string::npos; at = found + tool.size()) {
        if (found != 0 && text[found - 1] != '\n') {
            out.append(text, at, found + tool.size() - at);
            continue;
        }
        out.append(text, at, found - at);
        out += module;
    }
    out.append(text, at, std::string::npos);
    return out;
}

// A step as bind_steps takes it: (name, args) in the header's order.
py::tuple native_step(const cli::bound_step& s) {
    const adjustment_info& info = *s.cmd->adjustment;
    const op_params& p = s.args.params;
    py::list args;
    for (size_t k = 0; k < info.param_count(); ++k) {
        switch (info.params[k].kind) {
            case param_kind::integer: args.append(p.ints[info.int_slot(k)]); break;
            case param_kind::number: args.append(static_cast<double>(p.number)); break;
            case param_kind::curve_count: args.append(s.args.curve.count); break;
            case param_kind::curve_mode: args.append(s.args.curve.per_channel); break;
            case param_kind::curve_xs: args.append(py::cast(s.args.curve.xs)); break;
            case param_kind::curve_ys: args.append(py::cast(s.args.curve.ys)); break;
        }
    }
    return py::make_tuple(info.name, py::tuple(args));
}

py::list job_list(const std::vector<cli::planned_job>& jobs) {
    py::list out;
    for (const cli::planned_job& j : jobs) out.append(py::make_tuple(py::bytes(j.input), py::bytes(j.output)));
    return out;
}

// Collects what the tool's planner writes to messages() on this thread.
class collected {
public:
    collected() : file_(open_memstream(&text_, &size_)) {
        if (!file_) throw std::bad_alloc();
        to_.reset(new cli::messages_to(file_));
    }
    ~collected() {
        to_.reset();
        if (file_) std::fclose(file_);
        std::free(text_);
    }
    collected(const collected&) = delete;
    collected& operator=(const collected&) = delete;
    std::string text() {
        std::fflush(file_);
        return std::string(text_ ? text_ : "", size_);
    }

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
    std::unique_ptr<cli::messages_to> to_;
};

py::dict options_dict(const cli::batch_options& o);

// Words as the tool's parsers take them: argc and argv over copies that
// live as long as this object.
class word_argv {
public:
    explicit word_argv(const std::vector<std::string>& words) : kept_(words) {
        for (std::string& w : kept_) argv_.push_back(&w[0]);
        argv_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(kept_.size()); }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> kept_;
    std::vector<char*> argv_;
};

// The words after "python3 -m pixtune batch", parsed, checked and planned
// as the tool's batch mode does, with the distributed batch's --scheduler
// and --workers: (exit code, messages, name, chain, steps, options, jobs).
// Refused, the code is 2 and messages holds the tool's lines, usage lines
// naming the module's command; else messages is empty and steps are as
// run_file takes them, options a dict, jobs [(input, output)] as bytes.
py::tuple plan_command(const std::vector<std::string>& words) {
    word_argv args(words);
    cli::batch_command planned;
    int code = 0;
    std::string messages;
    {
        std::lock_guard<std::mutex> lock(planning);  // the parameters' check reads the error text
        collected said;
        code = cli::plan_batch_command(args.argc(), args.argv(), &planned);
        messages = for_the_module(said.text());
    }
    if (code != cli::exit_ok)
        return py::make_tuple(code, py::bytes(messages), py::none(), false, py::none(), py::none(), py::none());
    py::list steps;
    for (const cli::bound_step& s : planned.steps) steps.append(native_step(s));
    return py::make_tuple(code, py::bytes(), py::str(planned.name), planned.chain, steps, options_dict(planned.options),
                          job_list(planned.jobs));
}

// The batch task of that name ("invert", "chain"), for messages alone.
cli::batch_task task_named(const std::string& name) {
    const cli::command* c = name == "chain" ? nullptr : cli::find_command(name.c_str());
    if (name != "chain" && !c) throw py::value_error("_native: unknown adjustment '" + name + "'");
    const std::string usage = c ? cli::usage_line(*c, cli::form::batch) : std::string(cli::chain_usage(cli::form::batch));
    return cli::batch_task{c ? c->name : "chain", usage, nullptr, nullptr};
}

// Option words of the tool's batch mode, parsed by its parser for the task
// of that name: (messages, options). Refused, messages holds the tool's
// lines and options is None.
py::tuple parse_option_words(const std::string& name, const std::vector<std::string>& words) {
    const cli::batch_task t = task_named(name);
    word_argv args(words);
    cli::batch_options o;
    int code = 0;
    std::string messages;
    {
        collected said;
        code = cli::parse_option_words(t, args.argc(), args.argv(), &o);
        messages = for_the_module(said.text());
    }
    if (code != cli::exit_ok) return py::make_tuple(py::bytes(messages), py::none());
    return py::make_tuple(py::bytes(), options_dict(o));
}

// The tool's words for a chunk of a plan run by the tool itself
// (cli::planned_run_words), from steps as run_file takes them and options
// as options_dict gives them.
py::list planned_run_words(const py::sequence& steps, bool chain, const py::dict& options) {
    bound_steps b = bind_steps(steps);
    std::vector<cli::bound_step> bound;
    for (size_t k = 0; k < b.steps.size(); ++k) {
        const cli::command* c = cli::find_command(b.infos[k]->tool_name);
        if (!c) throw py::value_error(std::string("_native: no tool command for ") + b.infos[k]->name);
        cli::bound_step step{c, cli::arguments{}};
        step.args.params = b.steps[k].params;
        const curve_params& curve = b.steps[k].params.curve;
        if (c->words) {
            const size_t points = static_cast<size_t>(curve.count) * (curve.per_channel ? 3 : 1);
            step.args.curve.xs.assign(curve.xs, curve.xs + points);
            step.args.curve.ys.assign(curve.ys, curve.ys + points);
            step.args.curve.count = curve.count;
            step.args.curve.per_channel = curve.per_channel;
        }
        step.args.params.curve = curve_params{0, nullptr, nullptr, 0};
        bound.push_back(std::move(step));
    }
    cli::batch_options o;
    o.out_dir = options["out_dir"].cast<std::string>();
    if (!options["format"].is_none()) o.format = options["format"].cast<std::string>();
    o.overwrite = options["overwrite"].cast<bool>();
    o.output.strip = options["strip"].cast<bool>();
    o.output.auto_orient = options["auto_orient"].cast<bool>();
    o.output.quality = options["quality"].cast<int>();
    o.output.quality_given = true;
    o.output.compact = options["compact"].cast<bool>();
    if (!options["max_memory"].is_none()) o.max_memory = options["max_memory"].cast<unsigned long long>();
    if (!options["timeout"].is_none()) o.timeout = options["timeout"].cast<float>();
    py::list out;
    for (const std::string& word : cli::planned_run_words(bound, chain, o)) out.append(py::bytes(word));
    return out;
}

py::dict options_dict(const cli::batch_options& o) {
    py::dict options;
    options["out_dir"] = py::bytes(o.out_dir);
    options["format"] = o.format.empty() ? py::object(py::none()) : py::object(py::str(o.format));
    options["workers"] = o.jobs ? py::object(py::int_(o.jobs)) : py::object(py::none());
    options["scheduler"] = o.scheduler.empty() ? py::object(py::none()) : py::object(py::bytes(o.scheduler));
    options["max_memory"] = o.max_memory ? py::object(py::int_(static_cast<unsigned long long>(o.max_memory)))
                                         : py::object(py::none());
    options["timeout"] = o.timeout > 0.0f ? py::object(py::float_(o.timeout)) : py::object(py::none());
    options["overwrite"] = o.overwrite;
    options["strip"] = o.output.strip;
    options["auto_orient"] = o.output.auto_orient;
    options["quality"] = o.output.quality;
    options["compact"] = o.output.compact;
    options["quiet"] = o.output.quiet;
    return options;
}

// The tool's plan of inputs into out_dir: (jobs, refusals, usage error),
// names as bytes; the plan stands when both are empty.
py::tuple plan(const std::vector<std::string>& inputs, const std::string& out_dir, const std::string& format,
               bool overwrite) {
    const cli::batch_plan p = cli::plan_batch(inputs, out_dir, format, overwrite);
    py::list refusals;
    for (const std::string& line : p.refusals) refusals.append(py::bytes(cli::printable(line)));
    return py::make_tuple(job_list(p.jobs), refusals, py::bytes(p.usage_error));
}

py::bytes make_out_dir(const std::string& out_dir) { return py::bytes(cli::make_out_dir(out_dir)); }

int system_errno(const std::string& message, const std::string& in, const std::string& out, int after) {
    cli::call_errno after_call;
    errno = after;
    after_call.taken();
    return cli::system_errno(message, in, out, after_call);
}

py::bytes with_system_reason(const std::string& message, int error) {
    return py::bytes(cli::with_system_reason(message, error));
}

}  // namespace

PYBIND11_MODULE(_planner, m) {
    m.doc() = "The pixtune tool's own planning code, for the pixtune package (not a public interface).";
    m.attr("stop_signals") = py::tuple(py::cast(std::vector<int>(std::begin(cli::stop_signals), std::end(cli::stop_signals))));
    m.def("plan_command", &plan_command);
    m.def("plan", &plan, py::arg("inputs"), py::arg("out_dir"), py::arg("format"), py::arg("overwrite"));
    m.def("make_out_dir", &make_out_dir);
    m.def("parse_option_words", &parse_option_words);
    m.def("planned_run_words", &planned_run_words);
    m.def("system_errno", &system_errno);
    m.def("with_system_reason", &with_system_reason);
}
