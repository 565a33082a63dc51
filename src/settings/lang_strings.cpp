// The interface texts. Placeholders are fmt fields ({name}, {name:.1f}); a key has the same
// placeholders in both languages.
#include "settings/lang.h"

namespace lang {

namespace {
// Reserved example address until the real donation page exists; the QR image must match it.
constexpr const char* DONATE_LINK = "https://example.org/castwick/donate";
}  // namespace

// clang-format off
const Table STRINGS = {
    // Main window: tooltips of the controls
    {"tip_start", {{"ru", "Начать запись"}, {"en", "Start recording"}}},
    {"tip_pause", {{"ru", "Пауза / Продолжить (Ctrl+Space)"}, {"en", "Pause / Resume (Ctrl+Space)"}}},
    {"tip_stop", {{"ru", "Остановить и сохранить (Ctrl+Shift+Space)"}, {"en", "Stop and save (Ctrl+Shift+Space)"}}},
    {"tip_edit", {{"ru", "Открыть кадровый редактор"}, {"en", "Open frame editor"}}},
    {"tip_path", {{"ru", "Выбрать папку сохранения"}, {"en", "Choose save folder"}}},
    {"tip_theme", {{"ru", "Сменить тему (Светлая/Темная)"}, {"en", "Switch theme (Light/Dark)"}}},
    {"tip_help", {{"ru", "Справка и горячие клавиши"}, {"en", "Help and hotkeys"}}},
    {"tip_mic", {{"ru", "Включить/Выключить запись звука"}, {"en", "Enable/Disable audio recording"}}},
    {"tip_open_dir", {{"ru", "Открыть папку с видео"}, {"en", "Open video folder"}}},
    {"tip_format", {{"ru", "Формат итогового файла (MP4 / AVI)"}, {"en", "Output format (MP4 / AVI)"}}},
    {"tip_lang", {{"ru", "Язык интерфейса"}, {"en", "Interface language"}}},
    {"tip_clear_cache", {{"ru", "Очистить кэш кадров"}, {"en", "Clear frame cache"}}},

    // Main window: path field, status row, monitor and microphone lists
    {"entry_path_placeholder", {{"ru", "📁 Локальный путь к файлу..."}, {"en", "📁 Local file path..."}}},
    {"timer_idle", {{"ru", "⏱ 00:00:00"}, {"en", "⏱ 00:00:00"}}},
    {"cache_label", {{"ru", "📦 Кэш кадров: {mb:.1f} МБ"}, {"en", "📦 Frame cache: {mb:.1f} MB"}}},
    {"disk_free", {{"ru", "💽 Диск ({drive}): {gb:.1f} ГБ свободнo"}, {"en", "💽 Disk ({drive}): {gb:.1f} GB free"}}},
    {"disk_low", {{"ru", "⚠️ Место: {gb:.1f} ГБ"}, {"en", "⚠️ Space: {gb:.1f} GB"}}},
    {"monitor_name", {{"ru", "Экран {i}"}, {"en", "Screen {i}"}}},
    {"option_area", {{"ru", "🔲 Область..."}, {"en", "🔲 Area..."}}},
    {"mic_default", {{"ru", "🎙 Системный микрофон"}, {"en", "🎙 System microphone"}}},
    // The first texts of the status line, until its first figures are ready.
    {"cache_label_counting", {{"ru", "📦 Кэш кадров: … МБ"}, {"en", "📦 Frame cache: … MB"}}},
    {"disk_free_counting", {{"ru", "💽 Диск: -- ГБ"}, {"en", "💽 Disk: -- GB"}}},

    // Main window: dialogs and the build progress window
    {"save_title", {{"ru", "Остановка записи"}, {"en", "Stop recording"}}},
    {"save_ask", {{"ru", "Сохранить эту запись в файл?\n\nДа — сохранить\nНет — выйти без сохранения\nОтмена — продолжить запись"}, {"en", "Save this recording to a file?\n\nYes — save\nNo — exit without saving\nCancel — keep recording"}}},
    {"compiling_title", {{"ru", "Идёт сборка видео..."}, {"en", "Building video..."}}},
    {"compiling_wait", {{"ru", "Пожалуйста, подождите"}, {"en", "Please wait"}}},
    {"dlg_editor_title", {{"ru", "Редактор"}, {"en", "Editor"}}},
    {"dlg_no_frames", {{"ru", "Нет кадров! Сначала запишите видео."}, {"en", "No frames! Record a video first."}}},
    {"dlg_clear_title", {{"ru", "Очистка кэша"}, {"en", "Clear cache"}}},
    {"dlg_clear_msg", {{"ru", "Удалить все кадры из кэша?\nНезавершённая запись будет остановлена некорректно — очищайте кэш только когда не идёт запись."}, {"en", "Delete all frames from the cache?\nAn unfinished recording will be broken — clear the cache only when not recording."}}},
    {"dlg_recording_active", {{"ru", "Идёт запись!"}, {"en", "Recording in progress!"}}},
    {"dlg_recording_active_msg", {{"ru", "Нельзя очищать кэш во время записи. Сначала остановите запись."}, {"en", "Cannot clear the cache while recording. Stop the recording first."}}},
    {"err_no_video_title", {{"ru", "Видео не записалось"}, {"en", "Recording failed"}}},
    // The caller fills in config::log_path(): the log's folder follows the environment.
    {"err_no_video_msg", {{"ru", "Не удалось захватить ни одного кадра.\nПричина сохранена в журнале:\n{log_path}"}, {"en", "No frames could be captured.\nDetails were written to the log:\n{log_path}"}}},
    {"err_start_failed", {{"ru", "Не удалось начать запись:\n{reason}"}, {"en", "The recording could not start:\n{reason}"}}},
    {"err_cache_busy", {{"ru", "Кэш кадров занят другой записью: Castwick уже записывает в другом окне.\nЗавершите ту запись и попробуйте снова."}, {"en", "The frame cache is in use by another recording: Castwick is already recording in another window.\nFinish that recording and try again."}}},
    {"err_cache_busy_building", {{"ru", "Кэш кадров занят: Castwick в другом окне собирает из него видео.\nДождитесь конца той сборки и попробуйте снова."}, {"en", "The frame cache is in use: Castwick in another window is building a video from it.\nWait for that build to end and try again."}}},
    // Why a build failed; the system's own words, when there are any, follow on a line of their own.
    {"err_build_failed", {{"ru", "Видео не собрано: файл не удалось записать."}, {"en", "No video was built: the file could not be written."}}},
    {"err_build_empty", {{"ru", "Видео не собрано: в кэше нет ни одного кадра."}, {"en", "No video was built: the frame cache holds no frames."}}},
    {"err_build_unreadable", {{"ru", "Видео не собрано: ни один кадр в кэше не читается."}, {"en", "No video was built: none of the cached frames can be read."}}},
    {"err_build_output", {{"ru", "Видео не собрано: по выбранному пути файл не записать. Выберите другой файл."}, {"en", "No video was built: the chosen path cannot take the file. Choose another file."}}},
    {"err_build_output_folder", {{"ru", "Видео не собрано: по выбранному пути лежит папка. Выберите другой файл.\n{path}"}, {"en", "No video was built: the chosen path is a folder. Choose another file.\n{path}"}}},
    {"err_build_disk_full", {{"ru", "Видео не собрано: на диске нет места.\nПапка на заполненном диске: {folder}\nОсвободите место и соберите видео снова: кадры остались в кэше."}, {"en", "No video was built: the disk is full.\nFolder on the full disk: {folder}\nFree some space and build the video again: the frames are still in the cache."}}},
    {"err_build_incomplete", {{"ru", "Видео не собрано: записанный файл воспроизводится не целиком, под именем видео ничего не сохранено. Кадры остались в кэше."}, {"en", "No video was built: the written file does not play in full, so nothing was saved under the video's name. The frames are still in the cache."}}},
    {"err_build_read_only", {{"ru", "Видео не собрано: в папку нельзя записать файл.\nПапка: {folder}\nВыберите файл в другой папке и соберите видео снова: кадры остались в кэше."}, {"en", "No video was built: no file can be written into the folder.\nFolder: {folder}\nChoose a file in another folder and build the video again: the frames are still in the cache."}}},
    // The path chooser, for a name the folder's file system cannot hold once it is numbered.
    {"err_name_too_long_title", {{"ru", "Слишком длинное имя"}, {"en", "Name too long"}}},
    {"err_name_too_long", {{"ru", "Имя файла слишком длинное для этой папки: с номером в нём {bytes} байт, а папка принимает не больше {limit}.\nВыберите имя покороче."}, {"en", "The file name is too long for this folder: with its number it takes {bytes} bytes, and the folder takes no more than {limit}.\nChoose a shorter name."}}},
    {"dlg_no_folder_opener", {{"ru", "Не найдено ни одной программы, которая открывает папки (файловый менеджер или xdg-open).\nПапка: {folder}"}, {"en", "No program that opens folders was found (a file manager or xdg-open).\nFolder: {folder}"}}},
    // After a build that did less than asked: one box, one paragraph per thing it could not do.
    // The system's or the encoder's own words, when there are any, follow on a line of their own.
    {"warn_build_title", {{"ru", "Видео собрано не так, как задано"}, {"en", "The video was not built as asked"}}},
    {"build_encoder_missing", {{"ru", "ffmpeg не найден: видео не сжато в H.264."}, {"en", "ffmpeg was not found: the video was not encoded as H.264."}}},
    {"build_encoder_failed_mic_on", {{"ru", "ffmpeg не смог сжать видео в H.264 (микрофон был включён):"}, {"en", "ffmpeg could not encode the video as H.264 (the microphone was on):"}}},
    {"build_encoder_failed_mic_off", {{"ru", "ffmpeg не смог сжать видео в H.264 (микрофон был выключен):"}, {"en", "ffmpeg could not encode the video as H.264 (the microphone was off):"}}},
    {"build_encoder_signal", {{"ru", "ffmpeg завершён сигналом {signal}"}, {"en", "ffmpeg ended by signal {signal}"}}},
    {"build_encoder_exit", {{"ru", "ffmpeg завершился с кодом выхода {code}"}, {"en", "ffmpeg ended with exit code {code}"}}},
    {"build_encoder_no_file", {{"ru", "ffmpeg не оставил файла"}, {"en", "ffmpeg left no file"}}},
    {"build_encoder_empty_file", {{"ru", "ffmpeg оставил пустой файл"}, {"en", "ffmpeg left an empty file"}}},
    {"build_encoder_broken_file", {{"ru", "ffmpeg оставил файл, который не воспроизводится целиком"}, {"en", "ffmpeg left a file that does not play in full"}}},
    {"build_encoder_not_started", {{"ru", "ffmpeg не запустился"}, {"en", "ffmpeg could not be started"}}},
    {"build_saved_fallback", {{"ru", "Видео сохранено в запасном формате (MPEG-4) под именем:\n{path}"}, {"en", "The video was saved in the fallback format (MPEG-4) as:\n{path}"}}},
    {"build_saved_fallback_silent", {{"ru", "Видео сохранено без звука в запасном формате (MPEG-4) под именем:\n{path}"}, {"en", "The video was saved without sound in the fallback format (MPEG-4) as:\n{path}"}}},
    {"build_kept", {{"ru", "Прежний файл с этим именем сохранён без изменений:\n{path}"}, {"en", "The earlier file of that name was kept unchanged:\n{path}"}}},
    {"warn_sound_title", {{"ru", "Проблема со звуком"}, {"en", "Sound problem"}}},
    {"warn_sound_stream_failed", {{"ru", "Микрофон не открылся, видео сохранено без звука."}, {"en", "The microphone could not be opened, the video was saved without sound."}}},
    {"warn_sound_stream_stopped", {{"ru", "Микрофон перестал работать во время записи: звук в видео обрывается на {time}."}, {"en", "The microphone stopped during the recording: the video's sound breaks off at {time}."}}},
    {"warn_sound_no_sound", {{"ru", "Микрофон не передал звука, видео сохранено без звука."}, {"en", "The microphone delivered no sound, the video was saved without sound."}}},
    {"warn_sound_no_microphone", {{"ru", "Микрофон не найден, видео сохранено без звука."}, {"en", "No microphone was found, the video was saved without sound."}}},
    {"warn_sound_not_kept", {{"ru", "Видео сохранено без звука: звук этой записи не сохранился — её записала другая программа, или эта программа с тех пор закрывалась."}, {"en", "The video was saved without sound: the sound of this recording is not kept: another program recorded it, or this program was closed since."}}},
    {"warn_sound_still_recording", {{"ru", "Видео сохранено без звука: запись ещё идёт (на паузе), её звук будет добавлен при остановке записи."}, {"en", "The video was saved without sound: the recording is still going on (paused); its sound is added when the recording is stopped."}}},
    {"warn_sound_microphone_off", {{"ru", "Видео сохранено без звука: микрофон выключен. Звук записи сохранён до закрытия программы — включите микрофон и соберите видео снова, чтобы добавить его."}, {"en", "The video was saved without sound: the microphone is switched off. The recording's sound is kept until the program is closed: switch the microphone on and build the video again to add it."}}},
    {"warn_sound_renumbered", {{"ru", "Видео сохранено без звука: другая программа перенумеровала кадры этой записи, и звук больше не сопоставить с ними."}, {"en", "The video was saved without sound: another program renumbered the frames of this recording, so their sound can no longer be matched to them."}}},
    {"build_other_recording_kept", {{"ru", "Файл {kept} хранит другую запись и оставлен без изменений. Видео сохранено в новый файл:\n{path}"}, {"en", "The file {kept} holds another recording and was left unchanged. The video was saved as a new file:\n{path}"}}},
    {"warn_sound_gaps", {{"ru", "{seconds:.1f} с звука не успели записаться: на их месте в видео тишина."}, {"en", "{seconds:.1f} s of sound could not be taken in time: the video is silent in their place."}}},
    {"warn_sound_breaks", {{"ru", "Микрофон прерывался во время записи (перерывов: {count}): {seconds:.1f} с звука заменены в видео тишиной."}, {"en", "The microphone broke off during the recording ({count} breaks): {seconds:.1f} s of the video's sound are silence in their place."}}},

    // Tray icon
    {"tip_tray", {{"ru", "Castwick — идёт запись"}, {"en", "Castwick — recording"}}},
    {"tray_show", {{"ru", "Показать окно"}, {"en", "Show window"}}},
    {"tray_pause", {{"ru", "Пауза / Продолжить"}, {"en", "Pause / Resume"}}},
    {"tray_annot", {{"ru", "Аннотации на экране"}, {"en", "Screen annotations"}}},
    {"tray_stop", {{"ru", "Остановить и сохранить"}, {"en", "Stop and save"}}},

    // Help window, short texts
    {"help_title", {{"ru", "Справка и информация о программе"}, {"en", "Help and program information"}}},
    {"help_intro", {{"ru", "Castwick версия - {version}"}, {"en", "Castwick version - {version}"}}},
    {"help_h_logic", {{"ru", "ЛОГИКА РАБОТЫ"}, {"en", "HOW IT WORKS"}}},
    {"help_h_keys", {{"ru", "ГОРЯЧИЕ КЛАВИШИ"}, {"en", "HOTKEYS"}}},
    {"help_h_explorer", {{"ru", "ПРОВОДНИК"}, {"en", "EXPLORER"}}},
    {"help_h_status", {{"ru", "СТАТУС-БАР"}, {"en", "STATUS BAR"}}},
    {"help_h_annot", {{"ru", "АННОТАЦИИ НА ЭКРАНЕ"}, {"en", "SCREEN ANNOTATIONS"}}},
    {"donate_title", {{"ru", "Поддержать разработчика (Донат)"}, {"en", "Support the developer (Donate)"}}},
    {"donate_hint", {{"ru", "Отсканируйте QR-код или перейдите по ссылке:"}, {"en", "Scan the QR code or follow the link:"}}},
    {"btn_ok", {{"ru", "Понятно"}, {"en", "Got it"}}},
    {"donate_link", {{"ru", DONATE_LINK}, {"en", DONATE_LINK}}},
    {"about_text", {{"ru", "Castwick — запись экрана с рисованием поверх него.\nСпасибо, что пользуетесь программой!"}, {"en", "Castwick — screen recording with drawing on top.\nThank you for using the program!"}}},

    // Help window, section bodies
    {"help_b_logic",
     {{"ru", "Нажатие «Запись» скрывает главное окно, чтобы оно не попало в видео, а в трее появляется значок записи. Когда запись поставлена на паузу, окно возвращается."},
      {"en", "Pressing «Record» hides the main window so that it does not get into the video, and a recording icon appears in the tray. When the recording is paused, the window comes back."}}},
    {"help_b_keys",
     {{"ru", "• Ctrl + Space — пауза / продолжить запись\n• Ctrl + Shift + Space — остановить запись (сохранить или удалить)\n• Ctrl + Shift + A — рисовать на экране (аннотации)"},
      {"en", "• Ctrl + Space — pause / resume the recording\n• Ctrl + Shift + Space — stop the recording (save or delete)\n• Ctrl + Shift + A — draw on the screen (annotations)"}}},
    {"help_b_annot",
     {{"ru", "• Ctrl+Shift+A — рисование поверх экрана во время записи: линия, прямоугольник, эллипс, круг и текст, с выбором цвета и толщины.\n• Открытие рисования ставит запись на паузу, поэтому панель инструментов никогда не попадает в видео.\n• Пока панель открыта, запись стоит на паузе; Esc закрывает панель и продолжает запись — всё нарисованное попадёт в видео.\n• Текст: щёлкните в нужном месте, появится рамка; Enter вставляет текст, панель остаётся; Esc в поле отменяет только эту вставку.\n• Выноска: нажмите на объект и оттяните в сторону — там появится текст в рамке со стрелкой к объекту.\n• Esc завершает рисование: рисунки остаются на экране, а мышь снова работает с рабочим столом."},
      {"en", "• Ctrl+Shift+A — draw over the screen while recording: line, rectangle, ellipse, circle and text, with a choice of color and width.\n• Opening the drawing pauses the recording, so the tool panel never gets into the video.\n• While the panel is open the recording stays paused; Esc closes the panel and resumes — everything drawn is then in the video.\n• Text: click the spot and a frame appears; Enter inserts the text and the panel stays; Esc in the field cancels only that insertion.\n• Callout: press on an object and drag it aside — a framed text is placed there with an arrow to the object.\n• Esc ends drawing: the drawings stay on the screen and the mouse works the desktop again."}}},
    {"help_b_explorer",
     {{"ru", "Кнопка [📂] открывает папку с видео и выделяет созданный файл."},
      {"en", "The [📂] button opens the video folder and selects the file that was made."}}},
    {"help_b_status",
     {{"ru", "Нижняя строка показывает время записи, размер временного кэша кадров и свободное место на диске. Кнопка [🗑] рядом с размером кэша удаляет все кадры из временной папки."},
      {"en", "The bottom row shows the elapsed time, the size of the temporary frame cache and the free disk space. The [🗑] button next to the cache size deletes all frames from the temporary folder."}}},

    // Annotation tool panel
    {"ann_line", {{"ru", "Линия"}, {"en", "Line"}}},
    {"ann_rect", {{"ru", "Прямоуг."}, {"en", "Rect"}}},
    {"ann_ellipse", {{"ru", "Эллипс"}, {"en", "Ellipse"}}},
    {"ann_circle", {{"ru", "Круг"}, {"en", "Circle"}}},
    {"ann_text", {{"ru", "Текст"}, {"en", "Text"}}},
    {"ann_callout", {{"ru", "Выноска"}, {"en", "Callout"}}},
    {"ann_tip_line", {{"ru", "Нарисовать линию"}, {"en", "Draw a line"}}},
    {"ann_tip_rect", {{"ru", "Нарисовать прямоугольник"}, {"en", "Draw a rectangle"}}},
    {"ann_tip_ellipse", {{"ru", "Нарисовать эллипс"}, {"en", "Draw an ellipse"}}},
    {"ann_tip_circle", {{"ru", "Нарисовать круг"}, {"en", "Draw a circle"}}},
    {"ann_tip_text", {{"ru", "Добавить текст"}, {"en", "Add text"}}},
    {"ann_tip_callout", {{"ru", "Выноска: указать на объект, оттянуть в сторону и ввести текст"}, {"en", "Callout: point at an object, drag aside and type text"}}},
    {"ann_tip_color", {{"ru", "Выбрать цвет"}, {"en", "Choose color"}}},
    {"ann_width", {{"ru", "Толщина:"}, {"en", "Width:"}}},
    {"ann_tip_undo", {{"ru", "Убрать последний элемент"}, {"en", "Remove the last item"}}},
    {"ann_undo", {{"ru", "Отмена"}, {"en", "Undo"}}},
    {"ann_tip_clear", {{"ru", "Убрать все подписи"}, {"en", "Remove all annotations"}}},
    {"ann_tip_close", {{"ru", "Скрыть все подписи"}, {"en", "Hide all annotations"}}},
    {"ann_sec", {{"ru", "с"}, {"en", "s"}}},
    {"ann_lt_manual", {{"ru", "Ручн."}, {"en", "Manual"}}},
    {"ann_tip_lifetime", {{"ru", "Время жизни подписей: автоисчезновение через 1–10 с или вручную"}, {"en", "Annotation lifetime: auto-hide after 1–10 s or manual"}}},
    {"ann_hint", {{"ru", "Esc / Ctrl+Shift+A — закрыть панель и продолжить запись • Панель таскается мышью за фон"}, {"en", "Esc / Ctrl+Shift+A — close the panel and resume recording • Drag the panel by its background"}}},

    // Frame editor
    {"ed_title", {{"ru", "Кадровый редактор (Множественная обрезка)"}, {"en", "Frame editor (Multi-trim)"}}},
    {"btn_build", {{"ru", "Собрать видео"}, {"en", "Build video"}}},
    {"tip_build", {{"ru", "Собрать видео из кадров кэша"}, {"en", "Build video from cached frames"}}},
    {"btn_cut", {{"ru", "Ножницы ✂"}, {"en", "Cut ✂"}}},
    {"btn_close", {{"ru", "Закрыть"}, {"en", "Close"}}},
    {"btn_mark_start", {{"ru", "Метка СТАРТ ["}, {"en", "Mark START ["}}},
    {"btn_mark_end", {{"ru", "Метка КОНЕЦ ]"}, {"en", "Mark END ]"}}},
    {"btn_reset", {{"ru", "Сбросить метки ↺"}, {"en", "Reset marks ↺"}}},
    {"autotrim_label", {{"ru", "⏱ Автоподрезка до:"}, {"en", "⏱ Auto-trim to:"}}},
    {"time_hint", {{"ru", "(чч:мм:сс / мм:сс)"}, {"en", "(hh:mm:ss / mm:ss)"}}},
    {"mode_start", {{"ru", "С начала"}, {"en", "From start"}}},
    {"mode_end", {{"ru", "С конца"}, {"en", "From end"}}},
    {"mode_both", {{"ru", "С двух сторон"}, {"en", "Both sides"}}},
    {"btn_autotrim", {{"ru", "Обрезать ⏱"}, {"en", "Trim ⏱"}}},
    {"err_title", {{"ru", "Ошибка"}, {"en", "Error"}}},
    {"msg_already_marked", {{"ru", "Эта область уже помечена на удаление!"}, {"en", "This region is already marked for deletion!"}}},
    {"msg_end_before_start", {{"ru", "Метка КОНЕЦ должна быть строго правее метки СТАРТ!"}, {"en", "The END mark must be strictly to the right of the START mark!"}}},
    {"msg_no_fragments", {{"ru", "Вы не выбрали ни одного фрагмента для удаления."}, {"en", "You have not selected any fragments to delete."}}},
    {"msg_trim_done", {{"ru", "Вырезано кадров: {n}. Не забудьте нажать «Собрать видео»."}, {"en", "Frames cut: {n}. Do not forget to press «Build video»."}}},
    {"msg_bad_time", {{"ru", "Введите корректное целевое время.\nФорматы: 180, 3:00 или 1:03:00"}, {"en", "Enter a valid target time.\nFormats: 180, 3:00 or 1:03:00"}}},
    {"msg_shorter", {{"ru", "Видео уже короче целевого времени.\nТекущая длительность: {time}"}, {"en", "The video is already shorter than the target time.\nCurrent duration: {time}"}}},
    {"msg_autotrim_done", {{"ru", "Автообрезка {mode}: удалено {n} кадров.\nИтоговая длительность: {time} (~{sec:.1f} сек).\nНе забудьте нажать «Собрать видео»."}, {"en", "Auto-trim {mode}: {n} frames removed.\nFinal duration: {time} (~{sec:.1f} sec).\nDo not forget to press «Build video»."}}},
    {"err_cut_failed", {{"ru", "Вырезано кадров: {n}. Не удалось удалить файлов кадров: {failed}, они остались в кэше."}, {"en", "Frames cut: {n}. {failed} frame file(s) could not be deleted and stay in the cache."}}},
    {"err_trim_failed", {{"ru", "Автообрезка: удалено {n} кадров. Не удалось удалить файлов кадров: {failed}, они остались в кэше."}, {"en", "Auto-trim: {n} frames removed. {failed} frame file(s) could not be deleted and stay in the cache."}}},
    {"err_reindex_failed", {{"ru", "Перенумерация кадров остановлена у файла {name}: файлов со старыми именами: {count}. Ни один файл не заменён."}, {"en", "The renumbering stopped at {name}: {count} file(s) keep their old names. No file was replaced."}}},
    {"info_title", {{"ru", "Инфо"}, {"en", "Info"}}},
    {"success_title", {{"ru", "Успех"}, {"en", "Success"}}},
    {"msg_frames_changed", {{"ru", "Кадры в кэше изменились, пока редактор был открыт.\nСписок кадров прочитан заново, ничего не удалено. Проверьте отметки и повторите."}, {"en", "The frames in the cache changed while the editor was open.\nThe frame list has been read again and nothing was deleted. Check the marks and try again."}}},
    // Why the editor may not cut, trim or build now: this program writes or reads its frames.
    {"err_editor_recording", {{"ru", "Идёт запись: кадры ещё пишутся в кэш.\nПоставьте запись на паузу или остановите её, затем повторите."}, {"en", "A recording is running: frames are still being written to the cache.\nPause or stop the recording first, then try again."}}},
    {"err_editor_building", {{"ru", "Из кэша кадров сейчас собирается видео.\nДождитесь конца сборки, затем повторите."}, {"en", "A video is being built from the frame cache right now.\nWait for the build to end, then try again."}}},

    // Status texts of the frame editor; the last two begin with " | "
    {"st_frame", {{"ru", "Кадр: {idx} / {total}"}, {"en", "Frame: {idx} / {total}"}}},
    {"st_selection", {{"ru", " | Выделение: от {start}..."}, {"en", " | Selection: from {start}..."}}},
    {"st_cut_count", {{"ru", " | Вырезано фрагментов: {n}"}, {"en", " | Cut fragments: {n}"}}},
    // After the frame number, when that frame's file cannot be read as an image.
    {"st_unreadable", {{"ru", " | Файл кадра не читается"}, {"en", " | The frame file cannot be read"}}},
};
// clang-format on

}  // namespace lang
