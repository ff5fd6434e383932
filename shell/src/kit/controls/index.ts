// The controls register their delegated handlers and init hooks as they load, in the order
// the init hooks run on a mounted root.
import './copy';
import './fields';
import './lists';
import './taginput';
import './select';
import './temporal';
import './datepicker';
import './otp';
import './table';
import './menus';
import './lightbox';
import './invokers';
