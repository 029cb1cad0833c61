// Stage expressions: the infix parser that turns one expression of a script
// line into a postfix list, its evaluator, and the "shaderexp" command.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/core.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/resources/resources.h"

namespace {

// Turns the text of one expression into a postfix list and computes a float from it.
// R_ParseShaderExpression pulls tokens with ParseExpressionToken, collects them as infix entries
// inside one outer pair of parentheses, marks unary minus and reorders the rest with an operator
// stack. R_EvalShaderExpression walks that list with a value stack and reads time, colours and
// parm4 from the shared ShaderExpressionContext, so the context has to be filled before
// evaluating. Tables are stored by index and looked up again at evaluation. The helpers lean on
// the numeric order of the opcodes.
struct OpName {
    const char* name;
    int32_t opcode;
};

// Row n has to describe opcode n, because OpcodeName indexes the array with the opcode, while the
// parser searches it by name up to the nullptr row. A new opcode needs its row at the matching
// position, and opPriority and the bound in Priority have to grow with it.
constexpr OpName opNames[] = {
    {"bad", OP_BAD},
    {"&&", OP_LAND},
    {"||", OP_LOR},
    {">=", OP_GE},
    {"<=", OP_LE},
    {"==", OP_LEQ},
    {"!=", OP_LNE},
    {"+", OP_ADD},
    {"-", OP_SUB},
    {"/", OP_DIV},
    {"%", OP_MOD},
    {"*", OP_MUL},
    {"neg", OP_NEG},
    {"<", OP_LT},
    {">", OP_GT},
    {"(", OP_LPAREN},
    {")", OP_RPAREN},
    {"[", OP_LBRACKET},
    {"]", OP_RBRACKET},
    {"c", OP_NUM},
    {"time", OP_TIME},
    {"parm0", OP_PARM0},
    {"parm1", OP_PARM1},
    {"parm2", OP_PARM2},
    {"parm3", OP_PARM3},
    {"parm4", OP_PARM4},
    {"parm5", OP_PARM5},
    {"parm6", OP_PARM6},
    {"parm7", OP_PARM7},
    {"parm8", OP_PARM8},
    {"parm9", OP_PARM9},
    {"parm10", OP_PARM10},
    {"parm11", OP_PARM11},
    {"global0", OP_GLOBAL0},
    {"global1", OP_GLOBAL1},
    {"global2", OP_GLOBAL2},
    {"global3", OP_GLOBAL3},
    {"global4", OP_GLOBAL4},
    {"global5", OP_GLOBAL5},
    {"global6", OP_GLOBAL6},
    {"global7", OP_GLOBAL7},
    {"fragmentShaders", OP_FRAGMENTSHADERS},
    {"frameBufferObjects", OP_FRAMEBUFFEROBJECTS},
    {"sound", OP_SOUND},
    {"distance", OP_DISTANCE},
    {"table", OP_TABLE},
    {nullptr, OP_BAD},
};

// Indexed by opcode - 1.
constexpr uint8_t opPriority[45] = {
    2, 1, 4, 4, 3, 3, 5, 5, 6, 6, 6, 7, 4, 4,  // && .. >
    0, 0, 0, 0, 0,                             // ( ) [ ] c
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // time, parm0..11
    0, 0, 0, 0, 0, 0, 0, 0,                    // global0..7
    0, 0, 0, 0,                                // fragmentShaders .. distance
    8,                                         // table
};

// A higher number binds tighter: "*" has 6 and "+" has 5, so 1 + 2 * 3 becomes 1 2 3 * +. Opcode 0
// and values above 45 get 0, which keeps opcode - 1 inside the 45 entries.
int Priority(int32_t opcode) {
    if (opcode < 1 || opcode > 45) {
        return 0;
    }
    return opPriority[opcode - 1];
}

const char* OpcodeName(int32_t opcode) {
    if (opcode < 0 || opcode >= OP_NUM_OPCODES) {
        return "bad";
    }
    return opNames[opcode].name;
}

// Relies on the plain values lying together from OP_NUM to OP_DISTANCE. They go straight to the
// postfix output.
bool IsOperand(int32_t opcode) {
    return opcode >= OP_NUM && opcode <= OP_DISTANCE;
}

// A table counts as an operator because it waits on the stack for the expression in its brackets
// and is emitted after it.
bool IsOperator(int32_t opcode) {
    return (opcode >= OP_LAND && opcode <= OP_GT) || opcode == OP_TABLE;
}

// The expression tokenizer: on the current line only; an empty token at
// the end of the line (the cursor moves past the newline).
constexpr size_t MAX_EXP_TOKEN = 1024;

// Copies the next token and moves *text past it. A token longer than 1023 characters is consumed
// to its end but stored cut off. A sign is not part of a number, so "-3" comes back as "-" and
// then "3". A null cursor gives an empty token, which the parser takes as the end of the
// expression.
const char* ParseExpressionToken(const char** text, char token[MAX_EXP_TOKEN]) {
    size_t len = 0;
    token[0] = '\0';
    const char* p = *text;
    if (!p) {
        return token;
    }
    while (true) {
        while (*p && static_cast<unsigned char>(*p) <= ' ') {
            if (*p == '\n') {
                *text = p + 1;
                return token;
            }
            p++;
        }
        if (!*p) {
            *text = p;
            return token;
        }
        if (p[0] == '/' && p[1] == '/') {
            // Stops on the newline, not behind it, so that the whitespace loop can still turn it
            // into the empty end-of-line token.
            while (*p && *p != '\n') {
                p++;
            }
            continue;
        }
        // Newlines inside a block comment are skipped with it and do not end the line. A comment
        // left open runs to the end of the text.
        if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) {
                p++;
            }
            if (*p) {
                p += 2;
            }
            continue;
        }
        break;
    }
    auto add = [&](char c) {
        if (len < MAX_EXP_TOKEN - 1) {
            token[len++] = c;
        }
    };
    char c = *p;
    if (c == '"') {
        p++;
        while (*p && *p != '"') {
            // Skipping the backslash stores a plain quote and keeps it from closing the string.
            if (p[0] == '\\' && p[1] == '"') {
                p++;
            }
            add(*p++);
        }
        if (*p == '"') {
            p++;
        }
    } else if ((c >= '0' && c <= '9') || (c == '.' && p[1] >= '0' && p[1] <= '9')) {
        // Digits and dots, then an optional exponent, so 2.5e-3 is one token. Working out the
        // value is left to atof in the parser.
        while ((*p >= '0' && *p <= '9') || *p == '.') {
            add(*p++);
        }
        if (*p == 'e' || *p == 'E') {
            add(*p++);
            if (*p == '+' || *p == '-') {
                add(*p++);
            }
            while (*p >= '0' && *p <= '9') {
                add(*p++);
            }
        }
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_') {
            add(*p++);
        }
    } else {
        static const char* const multi[] = {"&&", "||", "<=", ">=", "==", "!="};
        bool found = false;
        // The two-character operators are tried first. Otherwise "<=" would come out as "<" and a
        // "=" that opNames does not contain.
        for (const char* m : multi) {
            if (p[0] == m[0] && p[1] == m[1]) {
                add(*p++);
                add(*p++);
                found = true;
                break;
            }
        }
        if (!found) {
            add(*p++);
        }
    }
    token[len] = '\0';
    *text = p;
    return token;
}

const char* CurrentShaderName() {
    return R_ShaderState().scratch->shader.name;
}

// The same test as the number branch of the tokenizer, so a word such as "parm0" goes on to the
// table and opcode lookups.
bool StartsLikeNumber(const char* t) {
    return (t[0] >= '0' && t[0] <= '9') || (t[0] == '.' && t[1] >= '0' && t[1] <= '9');
}

// A float operand as an integer, or false when it is outside int's range
// (huge, infinite or NaN).
bool ToInt(float value, int64_t& out) {
    // 2147483648 is exact as a float while 2147483647 is not, hence >= at the top. The lowest int,
    // -2147483648, is still accepted.
    if (!std::isfinite(value) || value >= 2147483648.0f || value < -2147483648.0f) {
        return false;
    }
    out = static_cast<int64_t>(value);
    return true;
}

// Takes an index from 0 to 3. A light goes before an entity and has three colour components here,
// so its index 3 gives 1. Entity components are divided by 255, so 255 comes out as 1.0.
float EntityColorParm(int index) {
    const ShaderExpressionContext& c = R_ShaderExpressionContext();
    if (c.hasLight) {
        return index < 3 ? c.lightColor[index] : 1.0f;
    }
    if (c.hasEntity) {
        return c.entityColor[index] / 255.0f;
    }
    return 1.0f;
}

// A table with values (callers check).
float TableLookup(const ShaderTable* table, float input) {
    const int n = table->numValues;
    // One unit of input spans the whole table. With 4 values, 0.375 gives position 1.5, so i0 is
    // 1, i1 is 2 and the fraction 0.5 blends them evenly.
    double position = static_cast<double>(input) * n;
    if (!std::isfinite(position)) {
        position = 0.0;
    }
    double whole = std::floor(position);
    float fraction = static_cast<float>(position - whole);
    int64_t i0;
    int64_t i1;
    // The limit is applied in double before the cast, so a huge position cannot overflow the
    // integer. With 4 values, input 2 gives position 8, which is limited to 3; i1 is 3 as well and
    // the last value comes back.
    if (table->clamp) {
        double c = std::min(std::max(whole, 0.0), static_cast<double>(n - 1));
        i0 = static_cast<int64_t>(c);
        i1 = std::min<int64_t>(i0 + 1, n - 1);
        // Below the table the first value counts, without blending towards the second.
        if (whole < 0.0) {
            fraction = 0.0f;
        }
    } else {
        // fmod keeps the sign of its first argument, so negative results are shifted up. With 4
        // values, input -0.125 gives position -0.5 and whole -1, so i0 is 3, i1 is 0 and the blend
        // runs across the seam.
        double wrapped = std::fmod(whole, static_cast<double>(n));
        if (wrapped < 0.0) {
            wrapped += n;
        }
        i0 = static_cast<int64_t>(wrapped);
        if (i0 >= n) {
            i0 = 0;
        }
        i1 = (i0 + 1) % n;
    }
    if (table->snap) {
        return table->values[i0];
    }
    return table->values[i0] + (table->values[i1] - table->values[i0]) * fraction;
}

}  // namespace

// Handed out by reference, so what a caller writes here stays in force for later evaluations until
// it is changed.
ShaderExpressionContext& R_ShaderExpressionContext() {
    static ShaderExpressionContext context;
    return context;
}

// Expressions hold a table's index and no pointer. An index outside the list gives nullptr, and
// the evaluator then falls back to its default.
const ShaderTable* R_ShaderTableByIndex(int index) {
    const std::vector<ShaderTable*>& tables = R_ShaderState().tables;
    if (index < 0 || static_cast<size_t>(index) >= tables.size()) {
        return nullptr;
    }
    return tables[static_cast<size_t>(index)];
}

// Reads up to a comma or the end of the line and leaves the cursor behind it. An expression that
// is too long or closes too many parentheses leaves *exp empty, which evaluates to the caller's
// default. An unknown word is reported and left out, and the rest is still used.
void R_ParseShaderExpression(const char** text, ShaderExpression* exp) {
    // Room for the leading "(", 31 tokens that may each add two entries
    // ("[" and "]") and the closing ")".
    constexpr int MAX_INFIX = MAX_EXPRESSION_OPS + 2;
    ExpOperation infix[MAX_INFIX];
    int numInfix = 0;
    ExpOperation op;
    float lastValue = 0.0f;
    char token[MAX_EXP_TOKEN];

    *exp = ShaderExpression{};
    // With the outer parentheses, the final ")" flushes the operators still on the stack, so no
    // separate step is needed at the end.
    infix[numInfix++] = {OP_LPAREN, 0.0f};

    while (true) {
        ParseExpressionToken(text, token);
        if (!token[0] || !std::strcmp(token, ",")) {
            break;
        }
        bool bracket = !std::strcmp(token, "[") || !std::strcmp(token, "]");
        // A bracket adds two entries and needs one more free slot. The list then holds at most
        // MAX_EXPRESSION_OPS entries before the closing ")" is added, which stays within
        // MAX_INFIX.
        if (numInfix >= MAX_EXPRESSION_OPS || (bracket && numInfix + 1 >= MAX_EXPRESSION_OPS)) {
            Log::Warn("too many arithmetic expression operations in shader '%s'", CurrentShaderName());
            COM_SkipLine(text);
            *exp = ShaderExpression{};
            return;
        }
        if (StartsLikeNumber(token)) {
            op = {OP_NUM, static_cast<float>(std::atof(token))};
            lastValue = op.value;
            infix[numInfix++] = op;
            continue;
        }
        char word[64];
        Q_strncpyz(word, token, sizeof(word));
        // Tables are tried before the opcode names, so a table called "time" hides the operand.
        // This lookup sees at most 63 characters of the token.
        if (ShaderTable* table = R_FindShaderTable(word)) {
            op = {OP_TABLE, static_cast<float>(table->index)};
            lastValue = op.value;
            infix[numInfix++] = op;
            continue;
        }
        int32_t opcode = -1;
        for (int i = 0; opNames[i].name; i++) {
            if (!Q_StrCaseCompare(token, opNames[i].name)) {
                opcode = opNames[i].opcode;
                break;
            }
        }
        // Catches a name that was not found, which is still -1, and the literal word "bad".
        if (opcode <= OP_BAD) {
            Log::Warn("unknown token '%s' for arithmetic expression in shader '%s'", token, CurrentShaderName());
            continue;
        }
        switch (opcode) {
        case OP_LBRACKET:
            // Brackets get parentheses inside them to group the index expression. t[time * 2]
            // becomes ( t [ ( time * 2 ) ] ) and ends up as time 2 * t.
            infix[numInfix++] = {OP_LBRACKET, 0.0f};
            infix[numInfix++] = {OP_LPAREN, 0.0f};
            break;
        case OP_RBRACKET:
            infix[numInfix++] = {OP_RPAREN, 0.0f};
            infix[numInfix++] = {OP_RBRACKET, 0.0f};
            break;
        case OP_NUM:
            infix[numInfix++] = {OP_NUM, 0.0f};
            break;
        case OP_TABLE:
            // The bare word "table" uses the latest number or table index as its own index, or 0
            // when there was none.
            infix[numInfix++] = {OP_TABLE, lastValue};
            break;
        default:
            infix[numInfix++] = {opcode, 0.0f};
            break;
        }
    }
    infix[numInfix++] = {OP_RPAREN, 0.0f};

    // Unary minus.
    for (int i = 1; i < numInfix; i++) {
        if (infix[i].opcode != OP_SUB) {
            continue;
        }
        int32_t before = infix[i - 1].opcode;
        if (before != OP_RPAREN && !(before >= OP_NUM && before <= OP_TABLE)) {
            infix[i].opcode = OP_NEG;
        }
    }

    // To postfix.
    ExpOperation stack[MAX_INFIX];
    int depth = 0;
    ShaderExpression out;
    auto invalid = [&]() {
        Log::Warn("invalid infix expression in shader '%s'", CurrentShaderName());
        *exp = ShaderExpression{};
    };
    auto emit = [&](const ExpOperation& e) {
        // The list cannot fill up here: at most MAX_EXPRESSION_OPS - 1 entries lie between the
        // outer parentheses, and parentheses are not emitted.
        if (out.numOps < MAX_EXPRESSION_OPS) {
            out.ops[out.numOps++] = e;
        }
    };
    for (int i = 0; i < numInfix; i++) {
        const ExpOperation& e = infix[i];
        if (e.opcode == OP_LPAREN) {
            stack[depth++] = e;
        } else if (e.opcode == OP_RPAREN) {
            while (true) {
                // The stack is empty when there are more ")" than "(", as in "1 )", where the
                // added closing one finds no partner.
                if (depth == 0) {
                    invalid();
                    return;
                }
                ExpOperation top = stack[--depth];
                if (top.opcode == OP_LPAREN) {
                    break;
                }
                emit(top);
            }
        } else if (IsOperand(e.opcode)) {
            emit(e);
        } else if (IsOperator(e.opcode)) {
            if (depth == 0) {
                invalid();
                return;
            }
            // Popping on equal priority groups from the left: 8 - 3 - 2 becomes 8 3 - 2 -, which
            // is 3. A parenthesis is no operator and stops the loop.
            while (IsOperator(stack[depth - 1].opcode) && Priority(stack[depth - 1].opcode) >= Priority(e.opcode)) {
                emit(stack[--depth]);
                if (depth == 0) {
                    invalid();
                    return;
                }
            }
            stack[depth++] = e;
        }
        // "[" and "]" themselves are dropped.
    }
    *exp = out;
}

// Operands push a value and operators work on the top of the stack. An empty list, a missing
// operand or a table that cannot be found gives defaultValue at once.
float R_EvalShaderExpression(const ShaderExpression* exp, float defaultValue, const char* shaderName) {
    if (!exp || exp->numOps <= 0) {
        return defaultValue;
    }
    const char* name = shaderName ? shaderName : "";
    float stack[MAX_EXPRESSION_OPS];
    int depth = 0;
    const ShaderExpressionContext& c = R_ShaderExpressionContext();
    int numOps = std::min(exp->numOps, MAX_EXPRESSION_OPS);
    for (int i = 0; i < numOps; i++) {
        const ExpOperation& op = exp->ops[i];
        int32_t code = op.opcode;
        float value = 0.0f;
        // A break leads to the push at the end of the loop body. Operators use continue, since
        // they have already written their result into the stack.
        switch (code) {
        case OP_NUM:
            value = op.value;
            break;
        case OP_TIME:
            value = c.shaderTime;
            break;
        case OP_PARM0:
        case OP_PARM1:
        case OP_PARM2:
        case OP_PARM3:
            value = EntityColorParm(code - OP_PARM0);
            break;
        case OP_PARM4:
            value = -c.entityParm4;
            break;
        case OP_SOUND:
            value = 0.5f;
            break;
        case OP_DISTANCE:
            value = 0.0f;
            break;
        default:
            // Parms 5 to 11, the globals, fragmentShaders and frameBufferObjects read as a
            // constant 1, which counts as true in a condition.
            if (code >= OP_PARM5 && code <= OP_FRAMEBUFFEROBJECTS) {
                value = 1.0f;
                break;
            }
            // A broken expression stands for its default: a stage whose
            // condition is broken stays drawn, a broken colour stays white.
            if (code == OP_BAD) {
                return defaultValue;
            }
            if (code == OP_NEG) {
                if (depth < 1) {
                    Log::Warn("shader %s has numOps < 1 for unary - operator", name);
                    return defaultValue;
                }
                stack[depth - 1] = -stack[depth - 1];
                continue;
            }
            if (code == OP_TABLE) {
                if (depth < 1) {
                    Log::Warn("shader %s has numOps < 1 for table operator", name);
                    return defaultValue;
                }
                int64_t index;
                const ShaderTable* table = ToInt(op.value, index) ? R_ShaderTableByIndex(static_cast<int>(index)) : nullptr;
                if (!table || table->numValues <= 0 || !table->values) {
                    return defaultValue;
                }
                stack[depth - 1] = TableLookup(table, stack[depth - 1]);
                continue;
            }
            if (code >= OP_LAND && code <= OP_GT) {
                if (depth < 2) {
                    Log::Warn("shader %s has numOps < 2 for binary operator %s", name, OpcodeName(code));
                    return defaultValue;
                }
                // The right operand was pushed last: 5 2 - gives b = 2 and a = 5 and leaves 3 in
                // a's place.
                float b = stack[--depth];
                float a = stack[depth - 1];
                float r = 0.0f;
                switch (code) {
                case OP_LAND: r = (a != 0.0f && b != 0.0f) ? 1.0f : 0.0f; break;
                case OP_LOR: r = (a != 0.0f || b != 0.0f) ? 1.0f : 0.0f; break;
                case OP_GE: r = a >= b ? 1.0f : 0.0f; break;
                case OP_LE: r = a <= b ? 1.0f : 0.0f; break;
                case OP_LEQ: r = a == b ? 1.0f : 0.0f; break;
                case OP_LNE: r = a != b ? 1.0f : 0.0f; break;
                case OP_LT: r = a < b ? 1.0f : 0.0f; break;
                case OP_GT: r = a > b ? 1.0f : 0.0f; break;
                case OP_ADD: r = a + b; break;
                case OP_SUB: r = a - b; break;
                case OP_MUL: r = a * b; break;
                // Division by zero gives the dividend, so 5 / 0 is 5 and no infinity enters the
                // stack.
                case OP_DIV: r = b != 0.0f ? a / b : a; break;
                case OP_MOD: {
                    // Modulo works on truncated integers: 7.9 % 3.2 is 7 % 3 = 1. A divisor such
                    // as 0.5 truncates to 0 and leaves a unchanged. The 64-bit type keeps
                    // -2147483648 % -1 defined.
                    int64_t ia;
                    int64_t ib;
                    if (ToInt(a, ia) && ToInt(b, ib) && ib != 0) {
                        r = static_cast<float>(ia % ib);
                    } else {
                        r = a;
                    }
                    break;
                }
                default: break;
                }
                stack[depth - 1] = r;
                continue;
            }
            // Grouping or unknown entries carry no value.
            continue;
        }
        if (depth < MAX_EXPRESSION_OPS) {
            stack[depth++] = value;
        }
    }
    // The bottom entry is the value: of two numbers with no operator
    // between them, the first.
    return depth > 0 ? stack[0] : defaultValue;
}

// Joins the arguments behind the command name with spaces, then parses and evaluates them in the
// current context, with 0 as the default.
void R_ShaderExp_f() {
    std::string joined;
    for (int i = 1; i < Cmd::LegacyArgCount(); i++) {
        if (i > 1) {
            joined += ' ';
        }
        joined += Cmd_GetArgument(i);
    }
    // Parser warnings take the shader name from the scratch, so it is set first. The name held
    // there before is overwritten.
    ShaderScratch& scratch = *R_ShaderState().scratch;
    Q_strncpyz(scratch.shader.name, "dummy", sizeof(scratch.shader.name));
    ShaderExpression exp;
    // The cursor points into joined, which must stay unchanged until the parser returns. Text
    // behind the first comma is not read.
    const char* cursor = joined.c_str();
    R_ParseShaderExpression(&cursor, &exp);
    Log::Notice("%i total ops", exp.numOps);
    float result = R_EvalShaderExpression(&exp, 0.0f, "dummy");
    Log::Notice("%f result", result);
}
